// The room seen from the panel: publishing the local update, copying the room
// view, teammates' cells, and pick hints addressed to this user.
#pragma once

namespace qelt {

void RoomTick();

}  // namespace qelt
