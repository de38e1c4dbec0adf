// The room tick under Wine with the real worker and WinHTTP against a scripted
// loopback stand-in for the room service: a teammate's hint becomes the
// selection with its footer message, and unpairing takes it away again.
#include "app/room_tick_win32.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "platform/platform.hpp"
#include "room/room_tick_rules.hpp"
#include "support/app_fixture.hpp"
#include "support/fake_servers.hpp"
#include "ui/panel/panel_model.hpp"

namespace qelt {
namespace {

using namespace std::chrono_literals;
using RoomTickWin32 = test::FreshApp;

// Ticks like the 150 ms timer until `done` or a minute (Wine under load).
template <class Done>
bool tickUntil(Done done) {
  for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
    app().candidatesTime = platform::tickCount64();  // the capture keeps the cells fresh
    RoomTick();
    if (done()) return true;
    std::this_thread::sleep_for(150ms);
  }
  return false;
}

TEST_F(RoomTickWin32, AHintSelectsTheCellWithItsFooterMessageUntilUnpaired) {
  game(3);
  AppState& a = app();
  for (int slot : {0, 1, 5}) a.candidates.cells.push_back(cell(slot));

  // The stand-in answers every request with the room as it stands: this user
  // paired with a mate who has sent a pick hint for cell 5 over the cells this
  // user last published.
  std::mutex mutex;
  MemberUpdate published;
  bool paired = true;
  int updatesSeen = 0;
  int requests = 0;
  test::FakeHttpServer service([&](const test::ReceivedRequest& q) {
    const RoomRequest r = decodeRoomRequest(q.body);
    std::lock_guard lock(mutex);
    ++requests;
    if (r.hasUpdate) {
      published = r.update;
      ++updatesSeen;
    }
    RoomResponse answer;
    answer.roomCode = "ROOM0001";
    answer.token = "tok";
    answer.memberId = "me";
    answer.revision = r.revision + 1;
    answer.hasMembers = true;
    RoomMember own = member("me", 103, 3);
    own.update = published;
    own.pairedWith = paired ? "mate" : "";
    if (published.flags & kFlagCandidates) {
      own.hintId = 1;
      own.hintValue = 5;
      own.hintHash = published.contentHash;
      own.hintFrom = "mate";
    }
    RoomMember mate = member("mate", 104, 4);
    mate.pairedWith = paired ? "me" : "";
    answer.members = {own, mate};
    return test::FakeReply::answer(200, encodeRoomResponse(answer));
  });
  a.room.setServiceUrl(service.url());
  PublishNow();
  a.room.StartRoom(false, "");

  ASSERT_TRUE(tickUntil([&] { return a.selectionFromHint; })) << "no hint accepted; footer: "
                                                              << a.roomView.statusText;
  EXPECT_EQ(a.selectedTarget, 5);
  EXPECT_EQ(a.roomMessage, kHintAcceptedMessage);
  EXPECT_EQ(a.roomMessageUntil, a.selectionTime + 6000);
  EXPECT_EQ(roomFooterText(a.selectionTime), kHintAcceptedMessage);
  EXPECT_EQ(roomFooterText(a.selectionTime + 6000), L"房间 ROOM0001 · 2/5 · 点击队友头像发送提示");
  EXPECT_FALSE(a.cueVisible) << "no game window: the cue update finds nothing to frame";
  {
    std::lock_guard lock(mutex);
    EXPECT_GE(updatesSeen, 1);
    EXPECT_TRUE(published.flags & kFlagCandidates);
    EXPECT_EQ(published.userId, 103u);
  }

  // The same hint stays in the room: it is not taken again once the user
  // chose something else, over two seconds in which the tick took in at
  // least three fresh answers that still carry it.
  a.selectedTarget = 1;
  a.selectionFromHint = false;
  const uint64_t until = platform::tickCount64() + 2000;
  const uint64_t viewsBefore = a.roomView.changeCounter;
  const int requestsBefore = [&] {
    std::lock_guard lock(mutex);
    return requests;
  }();
  ASSERT_TRUE(tickUntil(
      [&] { return platform::tickCount64() >= until && a.roomView.changeCounter >= viewsBefore + 3; }));
  {
    std::lock_guard lock(mutex);
    EXPECT_GE(requests, requestsBefore + 3) << "the worker kept asking";
    EXPECT_TRUE(published.flags & kFlagCandidates) << "the answers kept the hint";
  }
  EXPECT_EQ(a.selectedTarget, 1);

  a.selectedTarget = 5;
  a.selectionFromHint = true;
  {
    std::lock_guard lock(mutex);
    paired = false;
  }
  ASSERT_TRUE(tickUntil([&] { return !a.selectionFromHint; }));
  EXPECT_EQ(a.selectedTarget, kTargetNone) << "unpairing clears the hinted selection";
  a.room.Stop();
}

}  // namespace
}  // namespace qelt
