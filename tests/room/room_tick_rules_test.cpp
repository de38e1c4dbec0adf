/*
 * Checks the rules a room tick follows, with times passed in as plain numbers so that no test
 * waits. publishDue() decides when to send the local update and roomMessageShown() when a footer
 * message runs out. decideRoomChange() takes a new view and answers with a message, a selection to
 * clear or a hinted target to take; HintMemory carries the last hint seen from one call to the
 * next.
 */
#include "room/room_tick_rules.hpp"

#include <gtest/gtest.h>

#include "recognition/capture_grid.hpp"

namespace qelt {
namespace {

// The limit is inclusive: 10699 - 10000 = 699 is too early, 10700 - 10000 = 700 is due.
TEST(RoomTickRules, PublishesEvery700MsForARoom) {
  RoomView inRoom;
  inRoom.roomCode = "483920";
  inRoom.connected = true;
  const struct {
    uint64_t now, last;
    bool due;
  } cases[] = {
      {0, 0, false},        // just published
      {699, 0, false},      {700, 0, true}, {701, 0, true},
      {10699, 10000, false}, {10700, 10000, true},
      {700, 0, true},       // the first tick after start (lastPublishAt 0)
  };
  for (const auto& c : cases) EXPECT_EQ(publishDue(c.now, c.last, inRoom), c.due) << c.now << " after " << c.last;

  // Outside a room nobody reads the update; going into one counts as in it.
  RoomView outside, creating, retrying;
  // No code exists yet while a room is being created, so the connecting flag alone has to count.
  // All three views are asked at 700 ms, which leaves the room state to decide.
  creating.connecting = true;
  retrying.roomCode = "483920";  // the connection lost, the room kept
  EXPECT_FALSE(publishDue(10700, 10000, outside));
  EXPECT_TRUE(publishDue(10700, 10000, creating));
  EXPECT_TRUE(publishDue(10700, 10000, retrying));
}

TEST(RoomTickRules, AFooterMessageShowsForSixSeconds) {
  // The end is exclusive: a message set at 50000 runs until 56000, so it still shows at 55999 and
  // is gone at 56000.
  const uint64_t set = 50000, until = set + kRoomMessageMs;
  EXPECT_EQ(kRoomMessageMs, 6000u);
  // The first element spells out std::pair so that the list has a type; the braced ones after it
  // convert to that.
  for (const auto& [now, shown] : {std::pair{set, true}, {set + 5999, true}, {set + 6000, false}, {set + 9000, false}})
    EXPECT_EQ(roomMessageShown(now, until), shown) << now - set;
  EXPECT_FALSE(roomMessageShown(0, 0)) << "no message before the first one";
}

// Active and paired unless told otherwise, so that a row can break one condition at a time.
RoomMember member(const std::string& id, bool paired = true) {
  RoomMember m;
  m.memberId = id;
  m.active = true;
  if (paired) m.pairedWith = "mate";
  return m;
}

RoomView roomWith(std::vector<RoomMember> members, const char* status = "") {
  RoomView v;
  v.roomCode = "ROOM0001";
  v.memberId = "me";
  v.statusText = status;
  v.connected = true;
  v.members = std::move(members);
  return v;
}

TEST(RoomTickRules, TheStatusBecomesTheFooterMessageUnlessEmpty) {
  HintMemory memory;
  // The hint context is passed as a function and asked for only when there is a new hint. These
  // members carry none, so a call is a failure.
  auto never = []() -> HintContext {
    ADD_FAILURE() << "no hint to look at";
    return {};
  };
  // The message ends at now + kRoomMessageMs, here 1000 + 6000 = 7000.
  RoomChange c = decideRoomChange(roomWith({member("me")}, "服务器暂时不可用，正在重试"), false, memory, 1000, never);
  ASSERT_TRUE(c.message);
  EXPECT_EQ(*c.message, L"服务器暂时不可用，正在重试");
  EXPECT_EQ(c.messageUntil, 7000u);
  c = decideRoomChange(roomWith({member("me")}), false, memory, 1000, never);
  EXPECT_FALSE(c.message) << "an empty status leaves the message as it was";
}

TEST(RoomTickRules, AHintedSelectionStaysOnlyWhileConnectedPairedAndActive) {
  RoomMember unpaired = member("me", false);
  RoomMember inactive = member("me");
  inactive.active = false;
  RoomView disconnected = roomWith({member("me")});
  disconnected.connected = false;
  const struct {
    const char* what;
    RoomView view;
    // Whether the current selection came from a teammate's hint. When false, even an unpaired own
    // member must not clear it.
    bool fromHint;
    bool cleared;
  } cases[] = {
      {"paired and active", roomWith({member("me")}), true, false},
      {"own member gone", roomWith({member("other")}), true, true},
      {"no longer paired", roomWith({unpaired}), true, true},
      {"inactive", roomWith({inactive}), true, true},
      {"disconnected", disconnected, true, true},
      {"a selection the user made is the user's", roomWith({unpaired}), false, false},
  };
  for (const auto& c : cases) {
    HintMemory memory;
    const RoomChange change = decideRoomChange(c.view, c.fromHint, memory, 0, [] { return HintContext{}; });
    EXPECT_EQ(change.clearHintedSelection, c.cleared) << c.what;
    EXPECT_FALSE(change.acceptedTarget) << c.what;
  }
}

TEST(RoomTickRules, AnAcceptedHintSelectsWithItsMessageAndARefusedOneIsRecorded) {
  CandidateSet cells;
  // Cell 5 is the only local candidate. Its picture can stay empty because acceptance looks at the
  // cell number and the hash.
  cells.cells.push_back({5, {}});
  HintContext fits;
  fits.connected = true;
  // The context holds a pointer, so cells has to outlive each copy of fits that the function below
  // returns.
  fits.candidates = &cells;
  fits.contentHash = 77;
  fits.candidatesSent = true;
  RoomMember own = member("me");
  own.hintId = 3;
  own.hintValue = 5;
  own.hintHash = 77;

  // Value and hash both have to fit: 5 with hash 78 fails on the hash, 2 with hash 77 fails on the
  // cell.
  const struct {
    const char* what;
    int32_t value;
    uint64_t hash;
    bool accepted;
  } cases[] = {
      {"a local cell, same cells", 5, 77, true},
      {"reroll shown", kTargetReroll, 77, true},
      {"cells changed since", 5, 78, false},
      {"no such cell", 2, 77, false},
  };
  for (const auto& c : cases) {
    HintMemory memory;
    own.hintValue = c.value;
    own.hintHash = c.hash;
    int asked = 0;
    // Counts how often the context is fetched, which tells a hint that was looked at from one that
    // was skipped.
    auto context = [&] {
      ++asked;
      return fits;
    };
    const RoomChange change = decideRoomChange(roomWith({own}, "已连接，将房间码发给队友"), true, memory, 2000, context);
    EXPECT_EQ(asked, 1) << c.what;
    EXPECT_EQ(memory.lastHintId, 3u) << c.what << ": looked at once, accepted or not";
    EXPECT_EQ(change.acceptedTarget.has_value(), c.accepted) << c.what;
    ASSERT_TRUE(change.message) << c.what;
    if (c.accepted) {
      EXPECT_EQ(*change.acceptedTarget, c.value) << c.what;
      EXPECT_EQ(*change.message, L"收到队友选择提示 · 请在游戏里确认点击") << c.what;
    } else {
      // A refused hint leaves the message to the status text; an accepted one puts its own text in
      // place of that status.
      EXPECT_EQ(*change.message, L"已连接，将房间码发给队友") << c.what;
    }
    EXPECT_EQ(change.messageUntil, 8000u) << c.what;
    // The same hint at the next change is not looked at again, even when it would fit now.
    own.hintHash = 77;
    own.hintValue = 5;
    const RoomChange again = decideRoomChange(roomWith({own}), true, memory, 2750, context);
    EXPECT_FALSE(again.acceptedTarget) << c.what;
    // The count stays at 1 because hint id 3 is already in memory, which ends the matter before
    // the context is fetched.
    EXPECT_EQ(asked, 1) << c.what;
  }
}

}  // namespace
}  // namespace qelt
