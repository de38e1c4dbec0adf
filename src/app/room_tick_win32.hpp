// The room seen from the panel: publishing the local update, copying the room
// view, teammates' cells, and pick hints addressed to this user.
#pragma once
#include <cstdint>

#include "room/protocol.hpp"

namespace qelt {

// The local update from the application state at the tick time `now`.
MemberUpdate buildLocalUpdate(uint64_t now);
// Builds the update and hands it to the room worker.
void PublishNow();
void RoomTick();

}  // namespace qelt
