// The service's room record decoder (records read back from Redis) on
// arbitrary bytes: it fails with a RoomError or yields a record that
// survives encoding and decoding again, and the room rules run on it safely.
#include <cstdint>
#include <cstdlib>

#include "room_state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qelt::server;
  RoomMeta room;
  try {
    room = decodeRoomMeta(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const qelt::RoomError&) {
    return 0;
  }
  if (!(decodeRoomMeta(encodeRoomMeta(room)) == room)) std::abort();
  RoomEffects fx;
  int64_t now = room.createdAt > INT64_MAX - 30000 ? room.createdAt : room.createdAt + 30000;
  if (!ageRoom(room, now, RoomLimits{}, fx)) return 0;
  for (const MemberState& m : room.members) memberList(room, m.memberId, {});
  if (!room.members.empty()) {
    MemberState& from = room.members.front();
    qelt::PickHint hint{from.lastClientHintId + 1, 2, room.members.back().memberId, 3, 9};
    applyHint(room, from, hint);
    hint.hintId++;
    hint.kind = 1;
    applyHint(room, from, hint);
    removeMember(room, room.members.back().memberId, fx);
  }
  return 0;
}
