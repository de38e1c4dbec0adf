/*
 * Feeds a chain of room views to roomLogLines() and checks the lines that come back. One
 * RoomLogState is carried from call to call, so the expected lines of a step hold only what
 * differs from the view before it. The room code must not turn up in the lines, not even when the
 * status text contains it.
 */
#include "room/room_log.hpp"

#include <gtest/gtest.h>

namespace qelt {
namespace {

using Lines = std::vector<std::string>;

RoomMember member(const std::string& id, uint32_t linkState = 0, const std::string& pairedWith = "") {
  RoomMember m;
  m.memberId = id;
  m.linkState = linkState;
  m.pairedWith = pairedWith;
  return m;
}

// The own member is fixed as m1, so the pairing lines follow the pairedWith of entry m1, whatever
// the other entries say.
RoomView view(const std::string& code, bool connected, std::vector<RoomMember> members, const std::string& status) {
  RoomView v;
  v.roomCode = code;
  v.memberId = "m1";
  v.connected = connected;
  v.members = std::move(members);
  v.statusText = status;
  return v;
}

// A room's life as the UI thread copies it: each step's view and the lines it makes.
TEST(RoomLog, SaysWhatChangedAndNeverTheRoomCode) {
  RoomView connecting;
  connecting.connecting = true;
  connecting.statusText = "正在连接房间…";
  struct Step {
    const char* what;
    RoomView view;
    Lines lines;
  } steps[] = {
      {"create", connecting, {"connecting", "status: 正在连接房间…"}},
      {"created", view("ABCD2345", true, {member("m1")}, "已连接，将房间码发给队友"),
       {"in a room (code withheld)", "connected", "members: 1", "status: 已连接，将房间码发给队友"}},
      {"the same again", view("ABCD2345", true, {member("m1")}, "已连接，将房间码发给队友"), {}},
      {"a teammate joins and asks to pair", view("ABCD2345", true, {member("m1"), member("m2", 1)}, "已连接，将房间码发给队友"),
       {"members: 2", "member m2: link state 1"}},
      {"paired", view("ABCD2345", true, {member("m1", 0, "m2"), member("m2", 2, "m1")}, "已连接，将房间码发给队友"),
       {"member m2: link state 2", "paired with member m2"}},
      {"the service fails", view("ABCD2345", false, {member("m1", 0, "m2"), member("m2", 2, "m1")}, "无法连接房间服务器"),
       {"not connected", "status: 无法连接房间服务器"}},
      {"the same failure again", view("ABCD2345", false, {member("m1", 0, "m2"), member("m2", 2, "m1")}, "无法连接房间服务器"),
       {}},
      {"the room expires, its code in the text", view("", false, {}, "房间 ABCD2345 已过期"),
       {"left the room", "pairing ended", "status: 房间 ******** 已过期"}},
  };
  // Declared outside the loop on purpose: a step is compared with the one before, so moving or
  // removing a step changes the lines expected after it.
  RoomLogState state;
  for (const Step& s : steps) {
    const Lines lines = roomLogLines(state, s.view);
    EXPECT_EQ(lines, s.lines) << s.what;
    for (const std::string& line : lines) EXPECT_EQ(line.find("ABCD2345"), std::string::npos) << line;
  }
}

TEST(RoomLog, AnotherRoomIsNamedWithoutItsCode) {
  RoomLogState state;
  // This call only fills the state; its lines are covered by the test above.
  roomLogLines(state, view("ABCD2345", true, {member("m1")}, "ok"));
  // Connection, member count and status stay equal, so the change of code is the only thing left
  // to report.
  EXPECT_EQ(roomLogLines(state, view("WXYZ6789", true, {member("m1")}, "ok")), (Lines{"in another room (code withheld)"}));
}

}  // namespace
}  // namespace qelt
