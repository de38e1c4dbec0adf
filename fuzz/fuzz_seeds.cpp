// Writes seed corpora for the fuzzers: valid requests and responses of every
// shape (with and without updates, cells, members, failure statuses).
#include <filesystem>
#include <fstream>
#include <iostream>

#include "room/protocol.hpp"
#include "room_state.hpp"

namespace {

using namespace qelt;

// With no cells, focusCell is -1 and flags are 3 instead of 7; otherwise the focus is cell 0,
// which exists from one cell up.
MemberUpdate update(int cells) {
  MemberUpdate u;
  u.userId = 42;
  u.slotId = 1;
  u.teamId = 0;
  u.colorIndex = 1;
  u.gameKey = "dir|20240101000000";
  u.roster = "42,43,";
  u.playerName = "玩家";
  u.flags = cells ? 7 : 3;
  u.focusCell = cells ? 0 : -1;
  for (int i = 0; i < cells; ++i) u.cells.push_back({static_cast<uint32_t>(i), std::string(kCellPixelBytes, 'p')});
  // Comes last because the hash is taken from the update as filled in above.
  u.contentHash = contentHash(u);
  return u;
}

// The temporary stream flushes and closes at the end of the statement. Binary mode keeps the
// encoded bytes unchanged, and an older seed of the same name is replaced.
void write(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: fuzz_seeds REQUEST_DIR RESPONSE_DIR META_DIR\n";
    return 2;
  }
  std::filesystem::path requests = argv[1], responses = argv[2], metas = argv[3];
  for (const auto& dir : {requests, responses, metas}) std::filesystem::create_directories(dir);

  PickHint pick{3, 2, "member-b", 4, 99};
  MemberUpdate none = update(0), one = update(1), eight = update(8);
  write(requests / "create", encodeRoomRequest(RoomOp::Create, "", "", 0, &none, emptyHint()));
  write(requests / "join", encodeRoomRequest(RoomOp::Join, "ABCDEFGH", "", 0, &one, emptyHint()));
  // The null update makes this a sync that brings only a pick; sync8 sends the same request with
  // an update of eight cells.
  write(requests / "sync", encodeRoomRequest(RoomOp::Sync, "ABCDEFGH", std::string(32, 'a'), 5, nullptr, pick));
  write(requests / "sync8", encodeRoomRequest(RoomOp::Sync, "ABCDEFGH", std::string(32, 'a'), 5, &eight, pick));
  write(requests / "leave",
        encodeRoomRequest(RoomOp::Leave, "ABCDEFGH", std::string(32, 'a'), 5, nullptr, emptyHint()));

  RoomResponse r;
  r.roomCode = "ABCDEFGH";
  r.token = std::string(32, 'a');
  r.memberId = "member-a";
  r.revision = 7;
  write(responses / "nolist", encodeRoomResponse(r));
  // One response is written at each stage of filling, so the order matters: before the list is
  // switched on, with an empty list, then with three members.
  r.hasMembers = true;
  write(responses / "empty", encodeRoomResponse(r));
  for (int i = 0; i < 3; ++i) {
    RoomMember m;
    m.memberId = "member-" + std::to_string(i);
    m.update = i == 0 ? one : none;
    m.pairedWith = i == 0 ? "member-1" : "";
    m.linkState = static_cast<uint32_t>(i);
    m.active = true;
    r.members.push_back(m);
  }
  write(responses / "three", encodeRoomResponse(r));
  // A fresh object, so the refusal carries no token or members from the response above.
  RoomResponse refused;
  refused.status = 3;
  refused.message = "登录已过期，请重新加入房间";
  write(responses / "refused", encodeRoomResponse(refused));

  server::RoomMeta room;
  room.code = "ABCDEFGH";
  room.createdAt = 1700000000000;
  server::RoomEffects fx;
  // Members join one millisecond apart, with tokens of 32 a's, b's and c's.
  for (int i = 0; i < 3; ++i)
    server::addMember(room, "member-" + std::to_string(i), std::string(32, 'a' + i), room.createdAt + i, fx);
  // The first two members are paired in both directions, while the third only names member-0 in
  // its request.
  room.members[0].pairedWith = "member-1";
  room.members[1].pairedWith = "member-0";
  room.members[2].requested = "member-0";
  room.members[1].hintId = 4;
  room.members[1].hintFrom = "member-0";
  write(metas / "three", server::encodeRoomMeta(room));
  return 0;
}
