// What the program's own log says about the room: entering and leaving,
// connecting, the member count, pairing and each new status text (the
// service's failure texts and transport errors among them). Never the room
// code or a token; a status text that names the code has it hidden.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "room/room_client.hpp"

namespace qelt {

// What the last lines said, so that only changes make new ones.
struct RoomLogState {
  std::string roomCode;
  bool connected = false;
  bool connecting = false;
  size_t members = 0;
  std::string statusText;
  std::string pairedWith;
  std::map<std::string, uint32_t> linkStates;  // member id -> link state
};

// UTF-8 lines for what changed since `last`, which then describes `view`.
std::vector<std::string> roomLogLines(RoomLogState& last, const RoomView& view);

}  // namespace qelt
