/*
 * Checks the two text helpers of the room panel. roomCodeFromTyped() turns what the user typed
 * into a code or refuses it, and composeRoomStatus() turns a RoomView into the lines shown. Both
 * tests are tables of input and exact result, so a changed word, space or line break fails its
 * row.
 */
#include "room/room_status.hpp"

#include <gtest/gtest.h>

namespace qelt {
namespace {

TEST(RoomCodeFromTyped, KeepsExactlyEightCharactersAfterRemovingWhiteSpace) {
  struct Case {
    // Literals with a hex escape are split in two, because \x takes each hex digit that follows
    // and would swallow the 2345.
    std::wstring typed;
    bool ok;
    std::wstring code;
  } cases[] = {
      {L"ABCD2345", true, L"ABCD2345"},
      {L"ABCD 2345", true, L"ABCD2345"},
      {L"  AB CD\t23 45\r\n", true, L"ABCD2345"},
      {L"ABCD\x3000" L"2345", true, L"ABCD2345"},  // full-width space from an input method
      {L"ABCD\x00A0" L"2345", true, L"ABCD2345"},
      {L"AB 12CD3", false, L""},                   // eight typed, seven left
      {L"ABCD234", false, L""},
      {L"ABCD23456", false, L""},
      {L"", false, L""},
      {L"        ", false, L""},
      {L"abcd-2#5", true, L"abcd-2#5"},            // no other check on the characters
  };
  for (const Case& c : cases) {
    // The preset text shows that a refused input leaves the output argument as it was, rather than
    // clearing it.
    std::wstring code = L"untouched";
    EXPECT_EQ(roomCodeFromTyped(c.typed, code), c.ok) << c.typed.size();
    EXPECT_EQ(code, c.ok ? c.code : L"untouched");
  }
}

RoomMember member(const std::string& id, const std::string& pairedWith = "") {
  RoomMember m;
  m.memberId = id;
  m.pairedWith = pairedWith;
  return m;
}

// The first line holds the code and the member count out of 5. When connected, the fixed connected
// line, the pairing line and the status follow in that order; when not, the status takes the
// second place and the pairing line comes last.
TEST(ComposeRoomStatus, FollowsTheRoomView) {
  struct Case {
    const char* what;
    // The rows fill RoomView by position: code, own member id, status, members, connected,
    // connecting and a last number. Reordering its fields would change the meaning of the rows.
    RoomView view;
    std::wstring text;
  } cases[] = {
      {"before any room", {}, L"先创建房间，再把房间码发给队友。"},
      {"no room, a failure", {"", "", "连接中断，正在重试", {}, false, false, 0}, L"连接中断，正在重试"},
      {"connecting to a room",
       {"ABCD2345", "", "正在连接房间…", {}, false, true, 0},
       L"房间码：ABCD2345   0 / 5 人\r\n正在连接房间…"},
      {"connected, three members, not paired, no status",
       {"ABCD2345", "m1", "", {member("m1"), member("m2"), member("m3")}, true, false, 0},
       L"房间码：ABCD2345   3 / 5 人\r\n已连接 · 点击队友头像发送选择提示"},
      {"connected with a status",
       {"ABCD2345", "m1", "已连接，将房间码发给队友", {member("m1"), member("m2"), member("m3")}, true, false, 0},
       L"房间码：ABCD2345   3 / 5 人\r\n已连接 · 点击队友头像发送选择提示\r\n已连接，将房间码发给队友"},
      {"paired",
       {"ABCD2345", "m2", "已连接", {member("m1", "m2"), member("m2", "m1")}, true, false, 0},
       L"房间码：ABCD2345   2 / 5 人\r\n已连接 · 点击队友头像发送选择提示\r\n已配对，可点击“解除配对”重新选择队友。"
       L"\r\n已连接"},
      {"another member paired, not the own one",
       {"ABCD2345", "m3", "", {member("m1", "m2"), member("m2", "m1"), member("m3")}, true, false, 0},
       L"房间码：ABCD2345   3 / 5 人\r\n已连接 · 点击队友头像发送选择提示"},
      {"own member missing from the list",
       {"ABCD2345", "gone", "", {member("m1", "m2")}, true, false, 0},
       L"房间码：ABCD2345   1 / 5 人\r\n已连接 · 点击队友头像发送选择提示"},
      {"paired but disconnected: the status stands in for the connected line",
       {"ABCD2345", "m1", "连接中断，正在重试", {member("m1", "m2")}, false, false, 0},
       L"房间码：ABCD2345   1 / 5 人\r\n连接中断，正在重试\r\n已配对，可点击“解除配对”重新选择队友。"},
  };
  for (const Case& c : cases) EXPECT_EQ(composeRoomStatus(c.view), c.text) << c.what;
}

}  // namespace
}  // namespace qelt
