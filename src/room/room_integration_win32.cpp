#include "room/room_integration.hpp"

namespace qelt {

// Publishing, teammates' cells and hints are not wired to the panel yet.
void RoomTick() {}

}  // namespace qelt
