/*
 * Checks the decisions of a capture step without a window or a screen: each test passes plain
 * structs or numbers to a function and compares what comes back. The tests follow a tick roughly
 * in order, from whether it runs at all, through docking the panel and planning the copy, to
 * whether a picture has settled or a black copy calls for a print. The settling and printing
 * functions keep state between calls, so their tests feed the ticks in order to one state object.
 */
#include "recognition/game_capture.hpp"

#include <gtest/gtest.h>

namespace qelt {
namespace {

// Test mode, a pause or a confirmed pick is each enough to stop the step. A minimised panel stops
// it too, except in a room: the last two rows differ in inRoom only.
TEST(GameCapture, WhenTheStepRuns) {
  const struct {
    const char* what;
    bool testMode, paused, pickConfirmed, panelMinimised, inRoom, runs;
  } cases[] = {
      {"live", false, false, false, false, false, true},
      {"screenshot test mode", true, false, false, false, false, false},
      {"paused", false, true, false, false, false, false},
      {"local pick confirmed", false, false, true, false, false, false},
      {"panel minimised", false, false, false, true, false, false},
      {"panel minimised in a room", false, false, false, true, true, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(captureRuns(c.testMode, c.paused, c.pickConfirmed, c.panelMinimised, c.inRoom), c.runs) << c.what;
}

// The offset from the game's corner is 20 across and 60 down at scale 1. Only the offset is
// scaled, not the corner: at 1.5 it becomes 30 and 90, so a game at (100, 50) would dock the panel
// at (130, 140).
TEST(GameCapture, DockingFollowsTheScale) {
  EXPECT_EQ(dockPosition(100, 50, 1.0).x, 120);
  EXPECT_EQ(dockPosition(100, 50, 1.0).y, 110);
  EXPECT_EQ(dockPosition(0, 0, 1.5).x, 30);
  EXPECT_EQ(dockPosition(0, 0, 1.5).y, 90);
}

TEST(GameCapture, CandidateAreaAndItsClipping) {
  const CaptureGrid grid;
  const PixelRect a = candidateArea(grid, 1920, 1080);
  // Cell 0 sets the area's top left corner and cell 11 its bottom right one; a margin is then
  // added on each side.
  const PixelRect first = cellRect(grid, 1920, 1080, 0), last = cellRect(grid, 1920, 1080, 11);
  // Margins are cut down to whole pixels, not rounded: 15.36 gives 15 and 8.64 gives 8, where
  // rounding would give 9.
  EXPECT_EQ(a.left, first.left - 15);  // floor(0.008 * 1920)
  EXPECT_EQ(a.top, first.top - 8);     // floor(0.008 * 1080)
  // On the right and at the bottom the margin stops at the client edge.
  EXPECT_EQ(a.right, std::min(last.right + 15, 1920));
  EXPECT_EQ(a.bottom, std::min(last.bottom + 8, 1080));
  EXPECT_TRUE(areaInsideClient(a, 1920, 1080));

  CaptureGrid wide = grid;
  wide.left = 0.83;  // the last column reaches past the right edge: cut back, still captured
  const PixelRect cut = candidateArea(wide, 1600, 900);
  EXPECT_EQ(cut.right, 1600);
  EXPECT_TRUE(areaInsideClient(cut, 1600, 900));

  // The left edge is not cut back as the right one is. Here 0.001 * 1600 is under 2 pixels and the
  // margin is 12, so the edge turns negative and the area is refused.
  CaptureGrid leftOut = grid;
  leftOut.left = 0.001;  // the margin pushes the left edge outside the client area
  EXPECT_FALSE(areaInsideClient(candidateArea(leftOut, 1600, 900), 1600, 900));
}

// The game at (100, 50), 1920 x 1080: its candidate area on the screen is (1568, 887)-(2020, 1130).
TEST(GameCapture, WhatTheStepDoesBeforeCopying) {
  // The baseline lets the copy go ahead. Each case changes its own copy of it, so a row shows only
  // the facts that matter to it.
  GameView game;
  game.found = game.inFront = game.clientKnown = true;
  game.x = 100;
  game.y = 50;
  game.width = 1920;
  game.height = 1080;
  PanelView panel;
  panel.exists = panel.shown = true;
  panel.rect = {120, 110, 1240, 690};  // docked already
  const PixelRect area = candidateArea(CaptureGrid{}, 1920, 1080);
  // The candidate area is relative to the client area, while the panel and the windows above are
  // placed on the screen, so the game's origin is added before comparing them.
  const PixelRect onScreen{100 + area.left, 50 + area.top, 100 + area.right, 50 + area.bottom};
  WindowAbove popup;
  // Overlaps the area's bottom right corner by 100 x 80 pixels and hangs over both edges: (1920,
  // 1050)-(2220, 1150).
  popup.rect = {onScreen.right - 100, onScreen.bottom - 80, onScreen.right + 200, onScreen.bottom + 20};

  // Hands copies of all four facts to change by reference and returns them as one tuple. The grid
  // starts with its defaults and the list of windows empty; the lambdas in the table take the
  // facts they leave alone as auto&.
  const auto with = [&](auto change) {
    GameView g = game;
    PanelView p = panel;
    CaptureGrid grid;
    std::vector<WindowAbove> above;
    change(g, p, grid, above);
    return std::make_tuple(g, p, grid, above);
  };
  // The panel is judged where it will be after docking. The one at (500, 500)-(1620, 1080)
  // overlaps the area, yet the copy goes ahead because docking moves it to (120, 110)-(1240, 690).
  // The panel moved by the user stays put, and its bottom at 880 clears the area's top at 887.
  const struct {
    const char* what;
    std::tuple<GameView, PanelView, CaptureGrid, std::vector<WindowAbove>> facts;
    // Empty when the copy goes ahead, but also when the client area is unreadable or empty and the
    // step does nothing; only copy tells the two apart.
    std::optional<CaptureSituation> failure;
    bool hideCue, copy;
    // Can come together with a failure: in the small game the panel is docked first and then found
    // to lie over the area.
    std::optional<ScreenPoint> dockAt;
  } cases[] = {
      {"docked, nothing in the way: copy", with([](auto&...) {}), std::nullopt, false, true, std::nullopt},
      {"no game window", with([](GameView& g, auto&...) { g.found = false; }), CaptureSituation::NoGameWindow, false,
       false, std::nullopt},
      {"game minimised", with([](GameView& g, auto&...) { g.minimised = true; }), CaptureSituation::GameMinimised,
       true, false, std::nullopt},
      {"game not in front", with([](GameView& g, auto&...) { g.inFront = false; }), CaptureSituation::GameNotInFront,
       true, false, std::nullopt},
      {"client area unreadable: nothing at all", with([](GameView& g, auto&...) { g.clientKnown = false; }),
       std::nullopt, false, false, std::nullopt},
      {"empty client area: nothing at all", with([](GameView& g, auto&...) { g.height = 0; }), std::nullopt, false,
       false, std::nullopt},
      {"panel elsewhere: docked first", with([](auto&, PanelView& p, auto&...) { p.rect = {500, 500, 1620, 1080}; }),
       std::nullopt, false, true, ScreenPoint{120, 110}},
      {"docking at 150 %", with([](GameView& g, auto&...) { g.scale = 1.5; }), std::nullopt, false, true,
       ScreenPoint{130, 140}},
      {"panel moved by the user stays",
       with([](auto&, PanelView& p, auto&...) { p.movedByUser = true, p.rect = {500, 300, 1620, 880}; }),
       std::nullopt, false, true, std::nullopt},
      {"a minimised panel is not docked",
       with([](auto&, PanelView& p, auto&...) { p.minimised = true, p.shown = false, p.rect = {-32000, -32000, -31840, -31970}; }),
       std::nullopt, false, true, std::nullopt},
      {"area outside the client area",
       with([](auto&, auto&, CaptureGrid& grid, auto&) { grid.left = 0.001; }), CaptureSituation::AreaOutsideClient,
       false, false, std::nullopt},
      {"panel over the area", with([](auto&, PanelView& p, auto&...) { p.movedByUser = true, p.rect = {1500, 800, 2620, 1380}; }),
       CaptureSituation::PanelOverArea, false, false, std::nullopt},
      {"panel docked onto the area of a small game",
       with([](GameView& g, PanelView& p, auto&...) { g.width = 1280, g.height = 720, p.rect = {0, 0, 1120, 580}; }),
       CaptureSituation::PanelOverArea, false, false, ScreenPoint{120, 110}},
      {"a hidden panel over the area does not count",
       with([](auto&, PanelView& p, auto&...) { p.shown = false, p.movedByUser = true, p.rect = {1500, 800, 2620, 1380}; }),
       std::nullopt, false, true, std::nullopt},
      {"a window over the area", with([&](auto&, auto&, auto&, std::vector<WindowAbove>& a) { a = {popup}; }),
       CaptureSituation::AreaCovered, false, false, std::nullopt},
      {"a click-through overlay over it does not count",
       with([&](auto&, auto&, auto&, std::vector<WindowAbove>& a) { a = {popup}, a[0].seeThrough = true; }),
       std::nullopt, false, true, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto& [g, p, grid, above] = c.facts;
    bool asked = false;
    // The windows come through a callback, so that planCapture decides whether they are read at
    // all. The capture gives above a name of its own because C++17 lambdas cannot capture a
    // structured binding directly.
    const CapturePlan plan = planCapture(g, p, grid, [&, &above = above](const PixelRect&) {
      asked = true;
      return above;
    });
    EXPECT_EQ(plan.failure, c.failure) << c.what;
    EXPECT_EQ(plan.hideCue, c.hideCue) << c.what;
    EXPECT_EQ(plan.copy, c.copy) << c.what;
    EXPECT_EQ(plan.dockAt.has_value(), c.dockAt.has_value()) << c.what;
    // Reading an empty optional is undefined, so the coordinates are compared only when both
    // exist; a mismatch has been reported by the check before.
    if (plan.dockAt && c.dockAt) {
      EXPECT_EQ(plan.dockAt->x, c.dockAt->x) << c.what;
      EXPECT_EQ(plan.dockAt->y, c.dockAt->y) << c.what;
    }
    // The rows that copy all keep the baseline's game position, size and grid, so one expected
    // rectangle serves them all.
    if (plan.copy) {
      EXPECT_EQ(plan.screenArea.left, onScreen.left) << c.what;
      EXPECT_EQ(plan.screenArea.bottom, onScreen.bottom) << c.what;
    }
    // The windows above the game are read only when they can decide.
    EXPECT_EQ(asked, plan.copy || plan.failure == CaptureSituation::AreaCovered) << c.what;
  }
}

TEST(GameCapture, EverySituationSaysWhatHappenedAndWhatToDo) {
  // Walks the enumeration by number and takes NoOccupiedCell as its last value; a situation added
  // after that one would go unchecked.
  for (int s = 0; s <= static_cast<int>(CaptureSituation::NoOccupiedCell); ++s) {
    const SituationLines lines = situationLines(static_cast<CaptureSituation>(s));
    EXPECT_GT(std::wstring(lines.first).size(), 3u) << s;
    EXPECT_GT(std::wstring(lines.second).size(), 3u) << s;
  }
  EXPECT_EQ(std::wstring(situationLines(CaptureSituation::GameNotInFront).first), L"游戏不在前台 · 暂停采集");
  // The advice for a black copy has to mention both windowed mode and fullscreen optimisations.
  const std::wstring black = situationLines(CaptureSituation::CopyBlack).second;
  EXPECT_NE(black.find(L"窗口模式"), std::wstring::npos);
  EXPECT_NE(black.find(L"全屏优化"), std::wstring::npos);
}

// One fingerprint per tick (0 for a tick kept from copying); what each tick decides.
TEST(GameCapture, SettlingOverTicks) {
  const struct {
    const char* what;
    std::vector<uint64_t> prints;
    // May be shorter than prints; ticks past its end are not forced.
    std::vector<bool> forced;
    std::vector<bool> settled;
  } cases[] = {
      {"a new picture waits one tick", {5, 5, 5}, {}, {false, true, false}},
      {"a changing picture never settles", {5, 6, 7, 8}, {}, {false, false, false, false}},
      {"a forced tick takes a changed picture at once", {5, 6}, {false, true}, {false, true}},
      {"a forced tick takes an unchanged picture", {5, 5, 5}, {false, false, true}, {false, true, true}},
      {"the same picture after an interruption is taken at once", {5, 5, 5, 0, 0, 5, 5}, {},
       {false, true, false, false, false, true, false}},
      {"another picture after an interruption waits as any", {5, 5, 0, 6, 6}, {}, {false, true, false, false, true}},
  };
  for (const auto& c : cases) {
    SettleState s;
    for (size_t i = 0; i < c.prints.size(); ++i) {
      // A tick kept from copying has no picture to judge, so the state is only told of the gap.
      // The picture taken before it is remembered: 5 is taken again at once after the gap, while 6
      // has to be seen twice.
      if (c.prints[i] == 0) {
        settleInterrupted(s);
        EXPECT_FALSE(c.settled[i]);
        continue;
      }
      const bool forced = i < c.forced.size() && c.forced[i];
      EXPECT_EQ(pictureSettled(s, c.prints[i], forced), c.settled[i]) << c.what << " tick " << i;
    }
  }
  // A static picture: seen, settled on the next tick, then every 20 ticks (3 s).
  SettleState s;
  // The repeats come at ticks 20 and 40, so the period counts from the first sight at tick 0, and
  // the first gap after settling at tick 1 is 19 ticks.
  std::vector<int> hits;
  for (int tick = 0; tick < 45; ++tick) {
    if (pictureSettled(s, 42, false)) hits.push_back(tick);
  }
  EXPECT_EQ(hits, (std::vector<int>{1, 20, 40}));
}

TEST(GameCapture, BlackCopies) {
  PixelBuffer p;
  p.width = 3;
  p.height = 2;
  p.pixels.assign(6, 0xFF000000u);
  EXPECT_TRUE(uniformlyBlack(p));
  p.pixels.assign(6, 0u);
  EXPECT_TRUE(uniformlyBlack(p));  // no alpha either
  // A red of 1 in a single pixel is enough; nearly black is not black.
  p.pixels[5] = 0xFF010000u;
  EXPECT_FALSE(uniformlyBlack(p));
  // A buffer without pixels does not count as black, so a missing copy is not mistaken for a black
  // one.
  EXPECT_FALSE(uniformlyBlack(PixelBuffer{}));

  // The cue frame's pen over a black copy: black all the same, the frame's window aside.
  PixelBuffer framed;
  framed.width = 6;
  framed.height = 4;
  framed.pixels.assign(24, 0xFF000000u);
  for (int x = 1; x < 5; ++x) framed.pixels[1 * 6 + x] = 0xFF37FF5Au;
  EXPECT_FALSE(uniformlyBlack(framed));
  EXPECT_TRUE(uniformlyBlack(framed, PixelRect{1, 1, 5, 3}));
  // Only columns 0 to 4 and rows 0 to 3 of this rectangle lie in the copy.
  EXPECT_TRUE(uniformlyBlack(framed, PixelRect{-3, 0, 5, 9}));  // a window reaching out of the copy
  framed.pixels[3 * 6 + 5] = 0xFF000100u;                       // outside the window
  // The pixel at column 5, row 3 sits exactly on the rectangle's right and bottom values, so it is
  // seen only because those edges are exclusive.
  EXPECT_FALSE(uniformlyBlack(framed, PixelRect{1, 1, 5, 3}));

  // Black copy on every tick: printed on the first; after a black print, on every 20th or when forced.
  PrintRetry retry;
  std::vector<int> printed;
  for (int tick = 0; tick < 45; ++tick) {
    // Reporting a black print restarts the wait. The forced print at tick 30 therefore moves the
    // next one to tick 50, which is why 40 is not in the list.
    if (printDue(retry, tick == 30)) {
      printed.push_back(tick);
      printWasBlack(retry);
    }
  }
  EXPECT_EQ(printed, (std::vector<int>{0, 20, 30}));
}

}  // namespace
}  // namespace qelt
