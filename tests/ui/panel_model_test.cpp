/*
 * Checks what the panel shows, derived from the game, the captured cells and the room: rows,
 * tiles, grey teammates, tooltips, window sizes and the footer text. The fixture installs a new
 * application state before each test and puts the previous one back afterwards, so nothing has to
 * be reset by hand. A test fills that state with the fixture's builders, calls the functions under
 * test and compares results. Sizes are design units multiplied by dpiScale and zoom.
 */
#include "ui/panel/panel_model.hpp"

#include <gtest/gtest.h>

#include "support/app_fixture.hpp"
#include "ui/panel/geometry.hpp"

namespace qelt {
namespace {

using Layout = test::FreshApp;

TEST_F(Layout, ScaleAndRounding) {
  app().dpiScale = 1.5;
  PixelRect close = closeBoxRect();
  // In design units the box runs from 1072 to 1120, which 1.5 turns into 1608 and 1680.
  EXPECT_EQ(close.left, 1608);
  EXPECT_EQ(close.right, 1680);
  app().dpiScale = 1.0;
  app().zoomX = 0.55;
  // 530 * 0.55 = 291.5 rounds away from zero.
  EXPECT_EQ(DesignRect(530, 0, 10, 10).left, 292);
  EXPECT_EQ(MenuItemRect(6).top, 42 + 31 * 6);
}

TEST_F(Layout, NoLocalPlayerMeansEmptyFriendlyRows) {
  auto rows = friendlyRows();
  for (const PlayerRecord& r : rows) EXPECT_EQ(r.slotId, -1);
  EXPECT_EQ(LocalRow(), 0);
  EXPECT_EQ(PanelDesignHeight(), 650);
  app().candidates.cells = {cell(0), cell(3)};
  EXPECT_EQ(PanelDesignHeight(), 650);
  // Slot 4 is the first that needs more room than the base height: 650 + 64 = 714. The row below
  // moves down by the same 64.
  app().candidates.cells.push_back(cell(4));
  EXPECT_EQ(PanelDesignHeight(), 714);
  EXPECT_EQ(RowTop(1), 102 + 64);
}

TEST_F(Layout, TeamRowsPlaceSlotsAndTheLocalRow) {
  // User 109 in slot 9 makes team 1 the friendly side; its slots 7 to 11 fill rows 0 to 4.
  game(9);
  auto rows = friendlyRows();
  EXPECT_EQ(rows[0].slotId, 7);
  EXPECT_EQ(rows[4].slotId, 11);
  EXPECT_EQ(LocalRow(), 2);
  // Line-ups show both teams; an empty slot keeps its number and colour.
  app().session.players.erase(app().session.players.begin() + 1);  // slot 2 leaves
  auto team0 = TeamRows(0);
  EXPECT_EQ(team0[1].userId, 0u);
  EXPECT_EQ(team0[1].slotId, 2);
  EXPECT_EQ(team0[1].colorIndex, 2);
  EXPECT_EQ(TeamRows(2)[0].slotId, -1);
  // No local player (none logged, or not among the players): empty rows for both teams.
  for (uint64_t localUser : {uint64_t{0}, uint64_t{999}}) {
    // Only the id changes; localSlot still says 9, which must not be enough to fill rows. Id 999
    // is outside the 101 to 111 used by game().
    app().session.localUserId = localUser;
    for (int team : {0, 1}) {
      for (const PlayerRecord& row : TeamRows(team)) {
        // Unlike the vacated slot 2 above, these rows keep neither number nor colour.
        EXPECT_EQ(row.slotId, -1) << localUser << " " << team;
        EXPECT_EQ(row.teamId, -1);
        EXPECT_EQ(row.colorIndex, -1);
        EXPECT_EQ(row.userId, 0u);
      }
    }
  }
}

TEST_F(Layout, TilesFollowTheCheckboxes) {
  game(1);
  const int top = RowTop(0) + 110;
  // Visible tiles close up: the third starts at 644, and at 587 once the second is hidden. The
  // first has no checkbox and stays.
  EXPECT_EQ(TileRect(0, 2).left, 530 + 57 * 2);
  app().showReroll = false;
  EXPECT_TRUE(isEmpty(TileRect(0, 1)));
  EXPECT_EQ(TileRect(0, 2).left, 587);
  EXPECT_EQ(TileRect(0, 2).top, top);
  app().showSkin = false;
  EXPECT_TRUE(isEmpty(TileRect(0, 2)));
  EXPECT_FALSE(isEmpty(TileRect(0, 0)));
}

TEST_F(Layout, RoomMembersMatchOnlyTheSameGameWithinThreeMinutes) {
  game(1);
  RoomMember m = member("b", 102, 2);
  // Measured against a start at 20:00:00, a difference of up to 180 seconds matches, whether
  // earlier or later. Keys without a readable time pass as well, so only a time that can be read
  // and lies too far off refuses a member.
  const struct {
    const char* gameKey;
    bool accepted;
  } cases[] = {
      {"/x|20261215200300", true},    // 180 s
      {"/x|20261215200301", false},   // 181 s
      {"/x|20261215195700", true},
      {"/x|2026121519565", true},     // too short to compare
      {"no bar 20261215210000", true},
      {"/x|20261315200000", true},    // month 13 does not parse as a time
      {"/x|20261215210000|", true},   // nothing after the last bar
  };
  for (const auto& c : cases) {
    m.update.gameKey = c.gameKey;
    app().roomView.members = {m};
    EXPECT_EQ(FindRoomMember(102) != nullptr, c.accepted) << c.gameKey;
  }
  m.update.gameKey = "/x|20261215200000";
  m.update.slotId = 3;  // the log says slot 2
  app().roomView.members = {m};
  EXPECT_EQ(FindRoomMember(102), nullptr);
  m.update.slotId = 2;
  // The slot agrees again, so the refusal comes from the user id, which no player of this game
  // has.
  m.update.userId = 999;  // not in a session of five or more players
  app().roomView.members = {m};
  EXPECT_EQ(FindRoomMember(999), nullptr);
  EXPECT_EQ(FindRoomMember(0), nullptr);
}

TEST_F(Layout, ForeignRowsWhenPairedWithSomeoneElse) {
  game(1);
  RoomView& v = app().roomView;
  v.memberId = "me";
  v.members = {member("me", 101, 1), member("b", 102, 2), member("c", 103, 3)};
  EXPECT_FALSE(RowIsForeign(1));
  // Pairing is set on the own entry, found through memberId, and makes each teammate row other
  // than the partner's foreign.
  v.members[0].pairedWith = "c";
  EXPECT_FALSE(RowIsForeign(0));  // own row
  EXPECT_TRUE(RowIsForeign(1));   // b is not the partner
  EXPECT_FALSE(RowIsForeign(2));  // c is
  EXPECT_TRUE(RowIsForeign(3));   // no member at all
}

TEST_F(Layout, GreyRowsAreConfirmedForeignOrStaleTeammates) {
  game(1);
  RoomView& v = app().roomView;
  v.memberId = "me";
  v.members = {member("me", 101, 1), member("b", 102, 2), member("c", 103, 3)};
  // An inactive member greys its own row only. A lost connection greys the rows of b and c but not
  // row 3, which has no member data to go stale. Pairing with b greys c and row 3 as foreign; if
  // the connection is lost too, b turns grey as well.
  const struct {
    bool connected, bActive;
    const char* pairedWith;
    bool grey[4];  // rows 0 (own), 1 (b), 2 (c), 3 (no member)
  } cases[] = {
      {true, true, "", {false, false, false, false}},
      {true, false, "", {false, true, false, false}},
      // The room unreachable: teammates' data is stale, the own capture is not.
      {false, true, "", {false, true, true, false}},
      {false, true, "b", {false, true, true, true}},
      {true, true, "b", {false, false, true, true}},
  };
  for (const auto& c : cases) {
    // All three inputs are set in every round, so no case depends on the one before it.
    v.connected = c.connected;
    v.members[1].active = c.bActive;
    v.members[0].pairedWith = c.pairedWith;
    for (int r = 0; r < 4; ++r) EXPECT_EQ(RowGreyed(r), c.grey[r]) << c.connected << c.bActive << c.pairedWith << r;
  }
  // Undoes the pairing of the last case, in which b was already active, so that only the confirmed
  // pick can turn row 2 grey.
  v.members[0].pairedWith.clear();
  v.connected = true;
  app().session.players[2].heroId = 1215324524;  // c's pick confirmed
  EXPECT_TRUE(RowGreyed(2));
}

TEST_F(Layout, TeammateCellsExpandTheirRow) {
  game(1);
  RoomView& v = app().roomView;
  v.memberId = "me";
  v.members = {member("me", 101, 1), member("b", 102, 2)};
  // Slot 6 is what expands row 1, which belongs to b through user 102 in slot 2. The height grows
  // by 64 and row 2 moves from 204 to 268.
  app().teammateCells["b"] = {cell(1), cell(6)};
  app().teammateCells["me"] = {cell(7)};  // the own entry never counts
  EXPECT_TRUE(RowExpanded(1));
  EXPECT_FALSE(RowExpanded(0));
  EXPECT_EQ(PanelDesignHeight(), 714);
  EXPECT_EQ(RowTop(2), 204 + 64);
  v.members[1].update.flags = 2;  // reroll hidden in b's game
  EXPECT_FALSE(TileShown(1, 1));
  EXPECT_EQ(TileRect(1, 2).left, 587);
}

TEST_F(Layout, HitTestingZones) {
  app().dpiScale = 1.0;
  // Points are pixels of a 1120 by 650 client area. At a corner both edges apply and the corner
  // zone wins; 2 pixels from a side still count as the border.
  const struct {
    int x, y;
    HitZone zone;
  } cases[] = {
      {0, 0, HitZone::TopLeft},       {1119, 0, HitZone::TopRight},   {0, 649, HitZone::BottomLeft},
      {1119, 649, HitZone::BottomRight}, {2, 300, HitZone::Left},    {1117, 300, HitZone::Right},
      {300, 2, HitZone::Top},         {300, 647, HitZone::Bottom},    {300, 20, HitZone::Caption},
      {600, 20, HitZone::Client},     {990, 20, HitZone::Client},     {300, 300, HitZone::Client},
  };
  for (const auto& c : cases) EXPECT_EQ(hitTest(c.x, c.y, 1120, 650), c.zone) << c.x << "," << c.y;
}

TEST_F(Layout, ResizeZoomStaysWithinBounds) {
  // The raw ratios are about 4.5 and 0.15 and are cut to the limits 2 and 0.55, each axis on its
  // own.
  Zoom zoom = zoomForClientSize(5000, 100);
  EXPECT_DOUBLE_EQ(zoom.x, 2.0);
  EXPECT_DOUBLE_EQ(zoom.y, 0.55);
  zoom = zoomForClientSize(840, 650);
  EXPECT_DOUBLE_EQ(zoom.x, 0.75);
  EXPECT_DOUBLE_EQ(zoom.y, 1.0);
  app().dpiScale = 1.5;
  // The width comes from 760 design units, 760 x 1.5 = 1140, not from the smallest zoom, which
  // would allow 616.
  EXPECT_EQ(minimumTrackSize().right, 1140);
  EXPECT_EQ(minimumTrackSize().bottom, 536);  // round(357.5 * 1.5)
}

TEST_F(Layout, TooltipRectanglesChangeOnlyWithTheCells) {
  game(1);
  app().candidates.cells = {cell(0), cell(5)};
  const std::vector<PixelRect> first = candidateTooltipRects();
  // There is one rectangle for each of the eight slots, whether or not it holds a cell, so the
  // index is the slot number. A slot without a cell gets an empty rectangle.
  ASSERT_EQ(first.size(), 8u);
  for (int slot = 0; slot < 8; ++slot) {
    if (slot == 0 || slot == 5) EXPECT_TRUE(sameRect(first[slot], localCandidateRect(slot))) << slot;
    else EXPECT_TRUE(isEmpty(first[slot])) << slot;
  }
  // The same panel again (a snapshot that changed nothing): nothing to redo.
  const std::vector<PixelRect> again = candidateTooltipRects();
  for (int slot = 0; slot < 8; ++slot) EXPECT_TRUE(sameRect(first[slot], again[slot])) << slot;
  // The cells stay the same here, but a new zoom moves their rectangles, so the tooltips have to
  // follow.
  app().zoomX = 1.5;
  EXPECT_FALSE(sameRect(first[5], candidateTooltipRects()[5]));
}

TEST_F(Layout, TrackSizeStopsAtTheLargestZoom) {
  // Twice the base client size, each side rounded first: 650 x 1.25 = 812.5 rounds to 813, so 1626.
  const struct {
    double dpi;
    int32_t width, height;
  } cases[] = {{1.0, 2240, 1300}, {1.25, 2800, 1626}, {1.5, 3360, 1950}};
  for (const auto& [dpi, width, height] : cases) {
    app().dpiScale = dpi;
    // At 1.5 the base is 1680 by 975 pixels, and twice that gives 3360 by 1950.
    const PixelRect max = maximumTrackSize();
    EXPECT_EQ(max.right, width) << dpi;
    EXPECT_EQ(max.bottom, height) << dpi;
    const Zoom zoom = zoomForClientSize(max.right, max.bottom);
    EXPECT_DOUBLE_EQ(zoom.x, kMaxZoom);
    EXPECT_DOUBLE_EQ(zoom.y, kMaxZoom);
    // One pixel less is still below the cap: the whole range stays reachable.
    EXPECT_LT(zoomForClientSize(max.right - 1, max.bottom - 1).x, kMaxZoom);
  }
}

TEST_F(Layout, PreselectedHeroesAndTheirStrips) {
  game(1);
  app().candidates.cells = {cell(2)};
  // The selected target is a slot number, so the preselected picture is the one of cell 2.
  app().selectedTarget = 2;
  const PlayerRecord& local = app().session.players[0];
  ASSERT_NE(PreselectedHero(local), nullptr);
  EXPECT_EQ(PreselectedHero(local)->pixels[0], cell(2).picture.pixels[0]);
  auto strips = progressStrips();
  // Only the local player has a preselected hero so far; b adds the second strip once the room is
  // connected.
  ASSERT_EQ(strips.size(), 1u);
  EXPECT_EQ(strips[0].left, 18);
  EXPECT_EQ(strips[0].top, 190);
  // A teammate's focus cell, only while the room is connected and the member active.
  RoomView& v = app().roomView;
  v.memberId = "me";
  v.members = {member("me", 101, 1), member("b", 102, 2)};
  v.members[1].update.focusCell = 6;
  app().teammateCells["b"] = {cell(6)};
  // Everything but the connection is in place for b: an active member, a focus cell and a stored
  // cell for slot 6.
  EXPECT_EQ(PreselectedHero(app().session.players[1]), nullptr);
  v.connected = true;
  EXPECT_NE(PreselectedHero(app().session.players[1]), nullptr);
  EXPECT_EQ(progressStrips().size(), 2u);
  app().session.ended = true;
  EXPECT_TRUE(progressStrips().empty());
}

}  // namespace
}  // namespace qelt

namespace qelt {
namespace {

using RoomFooter = test::FreshApp;

TEST_F(RoomFooter, ShowsTheMessageForSixSecondsThenTheRoom) {
  AppState& a = app();
  // Without a room code the footer invites the user to create or join a room. The time is passed
  // in, so the test needs no waiting.
  EXPECT_EQ(roomFooterText(0), L"菜单 → 联机房间 · 创建或输入房间码");
  a.roomView.roomCode = "ROOM0001";
  a.roomView.connected = true;
  a.roomView.members.resize(2);
  a.roomMessage = L"收到队友选择提示 · 请在游戏里确认点击";
  // The end time itself is excluded: the message still shows at 15999 and is gone at 16000.
  a.roomMessageUntil = 10000 + 6000;
  // The message takes precedence over the room line, although the room is connected.
  EXPECT_EQ(roomFooterText(10000), a.roomMessage);
  EXPECT_EQ(roomFooterText(15999), a.roomMessage);
  EXPECT_EQ(roomFooterText(16000), L"房间 ROOM0001 · 2/5 · 点击队友头像发送提示");
  // The room code is still set, but without a connection the status text replaces the room line.
  // It is stored as a narrow string and comes back wide.
  a.roomView.connected = false;
  a.roomView.statusText = "连接中断，正在重试（请检查网络或服务器证书）";
  EXPECT_EQ(roomFooterText(16000), L"连接中断，正在重试（请检查网络或服务器证书）");
}

}  // namespace
}  // namespace qelt
