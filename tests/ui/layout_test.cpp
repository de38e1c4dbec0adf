/*
 * Checks the panel's geometry and the decisions drawn from the game and the room: which rows,
 * tiles and candidates exist, where they lie, and what a click on them does. Each test fills the
 * one application state behind app() and then calls functions that work from it. Positions are
 * given in design units, which dpiScale and the two zoom factors turn into pixels.
 */
#include "ui/panel/layout.hpp"

#include <gtest/gtest.h>

namespace qelt {
namespace {

// Every test starts from a fresh application state.
class Layout : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  // Fields are reset one by one, not by replacing the whole state. A field that a new test changes
  // must be added here, or its value carries over into the tests that run later.
  static void reset() {
    AppState& a = app();
    a.dpiScale = 1.0;
    a.zoomX = a.zoomY = 1.0;
    a.session = GameSession{};
    a.candidates = CandidateSet{};
    a.roomView = RoomView{};
    a.teammateCells.clear();
    a.showReroll = a.showSkin = true;
    a.selectedTarget = kTargetNone;
    a.selectionFromHint = false;
    a.menuOpen = false;
    a.screenshotTestMode = false;
    a.allPicksKey.clear();
  }

  // Slots 1 to 5 are team 0 and higher slots team 1. The games below leave slot 6 out, so slot 7
  // is the first row of team 1.
  static PlayerRecord player(int slot, uint64_t user, uint64_t hero = 0) {
    PlayerRecord p;
    p.slotId = slot;
    p.teamId = slot <= 5 ? 0 : 1;
    p.colorIndex = slot;
    p.userId = user;
    p.heroId = hero;
    p.name = L"p" + std::to_wstring(slot);
    return p;
  }
  // A ten-player game; the local user sits in `localSlot`.
  static void game(int localSlot, uint64_t hero = 0) {
    GameSession& s = app().session;
    s.sessionDir = L"/logs/g/W3L_1";
    s.gameStartKey = L"20261215200000";
    // User ids are 100 plus the slot. Because slot 6 is left out, index 3 holds slot 4 (user 104)
    // but index 9 holds slot 11.
    for (int slot : {1, 2, 3, 4, 5, 7, 8, 9, 10, 11}) s.players.push_back(player(slot, 100 + slot, hero));
    s.localUserId = 100 + localSlot;
    s.localSlot = localSlot;
  }
  static CandidateCell cell(int slot) {
    CandidateCell c;
    c.slot = slot;
    c.picture.width = c.picture.height = 2;
    // The slot number goes into the low bits of each pixel, so a test can tell whose picture it
    // got: slot 2 gives 0xFF000002.
    c.picture.pixels.assign(4, 0xFF000000u + static_cast<uint32_t>(slot));
    return c;
  }
  static RoomMember member(const std::string& id, uint64_t user, int slot) {
    RoomMember m;
    m.memberId = id;
    m.active = true;
    m.update.userId = user;
    m.update.slotId = slot;
    m.update.teamId = slot <= 5 ? 0 : 1;
    // The time after the bar equals the gameStartKey set in game(), so a member built here matches
    // that game until a test changes the key.
    m.update.gameKey = "/logs/g/W3L_1|20261215200000";
    m.update.flags = 3;
    return m;
  }
  static void center(const PixelRect& r, int& x, int& y) {
    x = (r.left + r.right) / 2;
    y = (r.top + r.bottom) / 2;
  }
};

TEST_F(Layout, ScaleAndRounding) {
  app().dpiScale = 1.5;
  PixelRect close = closeBoxRect();
  // The box spans 1072 to 1120 design units: 1072 x 1.5 = 1608 and 1120 x 1.5 = 1680, the right
  // edge of the panel.
  EXPECT_EQ(close.left, 1608);
  EXPECT_EQ(close.right, 1680);
  app().dpiScale = 1.0;
  app().zoomX = 0.55;
  // 530 * 0.55 = 291.5 rounds away from zero.
  EXPECT_EQ(DesignRect(530, 0, 10, 10).left, 292);
  // Only the horizontal zoom was changed, so the vertical position stays at 228.
  EXPECT_EQ(MenuItemRect(6).top, 42 + 31 * 6);
}

TEST_F(Layout, NoLocalPlayerMeansEmptyFriendlyRows) {
  auto rows = friendlyRows();
  for (const PlayerRecord& r : rows) EXPECT_EQ(r.slotId, -1);
  EXPECT_EQ(LocalRow(), 0);
  EXPECT_EQ(PanelDesignHeight(), 650);
  // Height follows the slots in use, not the number of cells: 0 and 3 fit into the base height,
  // while slot 4 adds 64. A teammate's two cells 1 and 6 expand a row as well.
  app().candidates.cells = {cell(0), cell(3)};
  EXPECT_EQ(PanelDesignHeight(), 650);
  app().candidates.cells.push_back(cell(4));
  EXPECT_EQ(PanelDesignHeight(), 714);
  // Rows are 102 apart, and the expanded row 0 pushes the next one down by 64.
  EXPECT_EQ(RowTop(1), 102 + 64);
}

TEST_F(Layout, TeamRowsPlaceSlotsAndTheLocalRow) {
  // The local user in slot 9 belongs to team 1, so the friendly rows run from slot 7 to 11 and
  // slot 9 is row 2.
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
}

TEST_F(Layout, TilesFollowTheCheckboxes) {
  game(1);
  const int top = RowTop(0) + 110;
  // Tiles are 57 apart. With reroll hidden, the third tile moves from 644 into the second place at
  // 530 + 57 = 587, leaving no gap.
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
  // The game started at 20:00:00, and 180 seconds either way still match. The part before the bar
  // differs from the session's folder and does not matter. A key whose time cannot be read is
  // accepted, since there is nothing to compare.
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
  // A matching key again, so that the wrong slot is the only reason for the refusal below.
  m.update.gameKey = "/x|20261215200000";
  m.update.slotId = 3;  // the log says slot 2
  app().roomView.members = {m};
  EXPECT_EQ(FindRoomMember(102), nullptr);
  m.update.slotId = 2;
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
  // The partner is read from the own entry, the one whose id equals memberId. Without a partner no
  // row is foreign; with one, even a row without a member is.
  v.members[0].pairedWith = "c";
  EXPECT_FALSE(RowIsForeign(0));  // own row
  EXPECT_TRUE(RowIsForeign(1));   // b is not the partner
  EXPECT_FALSE(RowIsForeign(2));  // c is
  EXPECT_TRUE(RowIsForeign(3));   // no member at all
}

TEST_F(Layout, TeammateCellsExpandTheirRow) {
  game(1);
  RoomView& v = app().roomView;
  v.memberId = "me";
  v.members = {member("me", 101, 1), member("b", 102, 2)};
  // Cells are stored by member id. Entry b leads through user 102 and slot 2 to row 1.
  app().teammateCells["b"] = {cell(1), cell(6)};
  app().teammateCells["me"] = {cell(7)};  // the own entry never counts
  EXPECT_TRUE(RowExpanded(1));
  EXPECT_FALSE(RowExpanded(0));
  EXPECT_EQ(PanelDesignHeight(), 714);
  EXPECT_EQ(RowTop(2), 204 + 64);
  // A teammate's tiles follow the flags that member sent; the local checkboxes are still both on.
  v.members[1].update.flags = 2;  // reroll hidden in b's game
  EXPECT_FALSE(TileShown(1, 1));
  EXPECT_EQ(TileRect(1, 2).left, 587);
}

TEST_F(Layout, LocalClicksToggleTheSelection) {
  game(1);
  app().candidates.cells = {cell(0), cell(5)};
  int x, y;
  center(CandidateRect(0, 5), x, y);
  EXPECT_EQ(handleClick(x, y).kind, ClickOutcome::Selection);
  EXPECT_EQ(app().selectedTarget, 5);
  // A second click on the selected cell clears the selection, while a click on another target
  // replaces it.
  EXPECT_EQ(handleClick(x, y).kind, ClickOutcome::Selection);
  EXPECT_EQ(app().selectedTarget, kTargetNone);
  center(TileRect(0, 0), x, y);
  handleClick(x, y);
  EXPECT_EQ(app().selectedTarget, kTargetRandom);
  center(TileRect(0, 2), x, y);
  handleClick(x, y);
  EXPECT_EQ(app().selectedTarget, kTargetSkin);
  center(CandidateRect(0, 2), x, y);  // no cell there
  EXPECT_EQ(handleClick(x, y).kind, ClickOutcome::None);
  EXPECT_EQ(app().selectedTarget, kTargetSkin);
}

TEST_F(Layout, MenuClicksAndConfirmedPicks) {
  game(1);
  app().candidates.cells = {cell(0)};
  int x, y;
  center(MenuButtonRect(), x, y);
  EXPECT_EQ(handleClick(x, y).kind, ClickOutcome::MenuToggled);
  EXPECT_TRUE(app().menuOpen);
  center(MenuItemRect(4), x, y);
  ClickOutcome out = handleClick(x, y);
  EXPECT_EQ(out.kind, ClickOutcome::MenuItem);
  EXPECT_EQ(out.menuItem, 4);
  EXPECT_FALSE(app().menuOpen);
  // A click elsewhere closes the menu and still counts as a panel click.
  app().menuOpen = true;
  // The same point is clicked again further down, after the pick is confirmed.
  center(CandidateRect(0, 0), x, y);
  out = handleClick(x, y);
  EXPECT_TRUE(out.menuClosed);
  EXPECT_EQ(out.kind, ClickOutcome::Selection);
  // Once the local pick is confirmed, clicks on the rows do nothing.
  app().session.players[0].heroId = 0x48706C61;
  // The click above selected slot 0. Clearing it lets the last check show that a further click
  // selects nothing.
  app().selectedTarget = kTargetNone;
  EXPECT_EQ(handleClick(x, y).kind, ClickOutcome::None);
  EXPECT_EQ(app().selectedTarget, kTargetNone);
  center(closeBoxRect(), x, y);
  EXPECT_EQ(handleClick(x, y).kind, ClickOutcome::Close);
}

TEST_F(Layout, HitTestingZones) {
  app().dpiScale = 1.0;
  // The client area is 1120 by 650, so 1119 and 649 are its last pixels. Corners win over edges,
  // and two points level with the caption point still count as client area.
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
  // Each axis is limited on its own to 0.55 through 2: 5000 / 1120 is about 4.5 and 100 / 650
  // about 0.15.
  zoomForClientSize(5000, 100);
  EXPECT_DOUBLE_EQ(app().zoomX, 2.0);
  EXPECT_DOUBLE_EQ(app().zoomY, 0.55);
  zoomForClientSize(840, 650);
  EXPECT_DOUBLE_EQ(app().zoomX, 0.75);
  EXPECT_DOUBLE_EQ(app().zoomY, 1.0);
  app().dpiScale = 1.5;
  // 1140 is 760 x 1.5. The minimum width is thus larger than the smallest zoom alone would give,
  // 1120 x 0.55 = 616, while the height does use 0.55.
  EXPECT_EQ(minimumTrackSize().right, 1140);
  EXPECT_EQ(minimumTrackSize().bottom, 536);  // round(357.5 * 1.5)
}

TEST_F(Layout, AllPicksConfirmedOncePerGame) {
  game(1, 0x48706C61);
  // Gives the ten players different heroes, where game() gave them all the same one.
  for (size_t i = 0; i < app().session.players.size(); ++i) app().session.players[i].heroId = 0x48706C61 + i;
  EXPECT_TRUE(AllPicksConfirmed());
  // The first true answer uses up this game; a new gameStartKey makes another one possible.
  EXPECT_FALSE(AllPicksConfirmed());
  app().session.gameStartKey = L"20261215210000";
  EXPECT_TRUE(AllPicksConfirmed());
  app().session.gameStartKey = L"20261215220000";
  app().session.players[3].userId = app().session.players[4].userId;  // ids must differ
  EXPECT_FALSE(AllPicksConfirmed());
  // Puts the id of slot 4 back, so that the missing hero of the last player is the only thing
  // wrong with the data.
  app().session.players[3].userId = 104;
  app().session.players[9].heroId = 0;
  EXPECT_FALSE(AllPicksConfirmed());
}

TEST_F(Layout, PreselectedHeroesAndTheirStrips) {
  game(1);
  app().candidates.cells = {cell(2)};
  app().selectedTarget = 2;
  // Refers into the players vector, so no player may be added or removed while it is in use.
  const PlayerRecord& local = app().session.players[0];
  ASSERT_NE(PreselectedHero(local), nullptr);
  EXPECT_EQ(PreselectedHero(local)->pixels[0], cell(2).picture.pixels[0]);
  auto strips = progressStrips();
  ASSERT_EQ(strips.size(), 1u);
  EXPECT_EQ(strips[0].left, 18);
  EXPECT_EQ(strips[0].top, 190);
  // A teammate's focus cell, only while the room is connected and the member active.
  RoomView& v = app().roomView;
  v.memberId = "me";
  v.members = {member("me", 101, 1), member("b", 102, 2)};
  // The focus cell is a slot number looked up among the cells stored for b.
  v.members[1].update.focusCell = 6;
  app().teammateCells["b"] = {cell(6)};
  EXPECT_EQ(PreselectedHero(app().session.players[1]), nullptr);
  v.connected = true;
  EXPECT_NE(PreselectedHero(app().session.players[1]), nullptr);
  // One strip for each player with a preselected hero, here the local one and b; the end of the
  // game removes both.
  EXPECT_EQ(progressStrips().size(), 2u);
  app().session.ended = true;
  EXPECT_TRUE(progressStrips().empty());
}

}  // namespace
}  // namespace qelt
