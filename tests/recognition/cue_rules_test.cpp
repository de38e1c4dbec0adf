/*
 * Checks the rules that decide which cell the cue frame surrounds, where and whether its window
 * shows, what an update does to that window, and how the frame is removed from a screen copy. The
 * decision tests feed plain structs through tables, and callbacks record whether the window was
 * queried at all. The copy tests paint the frame into a picture, run takeCueOut and compare with
 * the frameless original, first through candidate extraction and signatures, then pixel by pixel
 * on a tiny buffer. takeCueOut works on two buffers, the new copy and the kept clean one, and both
 * are checked.
 */
#include "recognition/cue_rules.hpp"

#include <gtest/gtest.h>

#include "pictures.hpp"
#include "recognition/extraction.hpp"
#include "recognition/hand_over.hpp"

namespace qelt {
namespace {

// A target is not a cell number: the buttons in cells 8 to 10 are reached only through their own
// constants, so a plain 8 gives -1 like other values outside the range. Pad and pen grow with the
// scale and round halves up: 7 * 1.5 = 10.5 gives 11, and 3 * 1.5 = 4.5 gives 5.
TEST(CueRules, CellsPadsAndColours) {
  EXPECT_EQ(cueCell(5), 5);
  EXPECT_EQ(cueCell(kTargetRandom), 8);
  EXPECT_EQ(cueCell(kTargetReroll), 9);
  EXPECT_EQ(cueCell(kTargetSkin), 10);
  EXPECT_EQ(cueCell(kTargetNone), -1);
  EXPECT_EQ(cueCell(8), -1);
  EXPECT_EQ(cueCell(-7), -1);
  EXPECT_EQ(cuePad(1.0), 7);
  EXPECT_EQ(cuePad(1.5), 11);
  EXPECT_EQ(cuePenWidth(1.0), 3);
  EXPECT_EQ(cuePenWidth(1.5), 5);
  // The brightness falls by 28 a step from 255 to 143 at phase 4 and climbs back the same way, so
  // phase 7 at 227 leads into phase 0 without a jump.
  const int pulse[8] = {255, 227, 199, 171, 143, 171, 199, 227};
  for (int p = 0; p < 8; ++p) {
    const uint32_t a = static_cast<uint32_t>(pulse[p]);
    // Red sits in the lowest byte here, as in a Windows COLORREF, while the picture buffers below
    // hold red in bits 16 to 23. Phase 0 is therefore the colour written there as 0xFF37FF5A: 55
    // is 0x37 and 90 is 0x5A.
    EXPECT_EQ(cuePenColour(3, p), 55u | (a << 8) | (90u << 16)) << p;
    EXPECT_EQ(cuePenColour(kTargetSkin, p), a | ((3 * a / 4) << 8) | (45u << 16)) << p;
  }
}

// The game at (100, 50), 1600 x 900, in front.
GameView gameInFront(double scale = 1.0) {
  GameView g;
  g.found = g.inFront = g.clientKnown = true;
  g.x = 100;
  g.y = 50;
  g.width = 1600;
  g.height = 900;
  g.scale = scale;
  return g;
}

TEST(CueRules, WhereTheFrameShows) {
  CueState shown;
  shown.cueExists = shown.captureOk = true;
  shown.target = 5;
  // The cells' places are the grid's (tested with it); the frame adds the pad and the client origin.
  const auto around = [](int cell, int32_t pad) {
    // Worked for cell 5: its left edge is 0.82725 * 1600 = 1323.6, rounded to 1324, so with the
    // client origin at 100 and a pad of 7 the frame starts at x = 1417 on the screen.
    const PixelRect r = cellRect(CaptureGrid{}, 1600, 900, cell);
    return PixelRect{100 + r.left - pad, 50 + r.top - pad, 100 + r.right + pad, 50 + r.bottom + pad};
  };
  const PixelRect cell5 = around(5, 7);
  // Starting from a state that shows the frame and changing as little as possible ties each
  // refusal to its own condition. The teammate's hint case needs two changes, because the hint
  // only matters once the panel is minimised.
  const auto state = [&](auto change) {
    CueState s = shown;
    change(s);
    return s;
  };
  const auto game = [](auto change) {
    GameView g = gameInFront();
    change(g);
    return g;
  };
  const struct {
    const char* what;
    CueState state;
    GameView game;
    std::optional<PixelRect> rect;
  } cases[] = {
      {"candidate 5, pad 7", shown, gameInFront(), cell5},
      {"at 150 % the pad is 11", shown, gameInFront(1.5), around(5, 11)},
      {"the skin button frames cell 10", state([](CueState& s) { s.target = kTargetSkin; }), gameInFront(),
       around(10, 7)},
      {"no selection", state([](CueState& s) { s.target = kTargetNone; }), gameInFront(), std::nullopt},
      {"a target that is no cell", state([](CueState& s) { s.target = 9; }), gameInFront(), std::nullopt},
      {"local pick confirmed", state([](CueState& s) { s.localPickConfirmed = true; }), gameInFront(), std::nullopt},
      {"no cue window", state([](CueState& s) { s.cueExists = false; }), gameInFront(), std::nullopt},
      {"panel minimised, selected in the panel", state([](CueState& s) { s.panelMinimised = true; }), gameInFront(),
       std::nullopt},
      {"panel minimised, a teammate's hint",
       state([](CueState& s) { s.panelMinimised = true, s.selectionFromHint = true; }), gameInFront(), cell5},
      {"screenshot test mode", state([](CueState& s) { s.testMode = true; }), gameInFront(), std::nullopt},
      {"paused", state([](CueState& s) { s.paused = true; }), gameInFront(), std::nullopt},
      {"panel hidden", state([](CueState& s) { s.panelHidden = true; }), gameInFront(), std::nullopt},
      {"no live capture", state([](CueState& s) { s.captureOk = false; }), gameInFront(), std::nullopt},
      {"no game window", shown, game([](GameView& g) { g.found = false; }), std::nullopt},
      {"game minimised", shown, game([](GameView& g) { g.minimised = true; }), std::nullopt},
      {"game in the background", shown, game([](GameView& g) { g.inFront = false; }), std::nullopt},
      {"client area unreadable", shown, game([](GameView& g) { g.clientKnown = false; }), std::nullopt},
      {"empty client area", shown, game([](GameView& g) { g.width = 0; }), std::nullopt},
  };
  for (const auto& c : cases) {
    bool asked = false;
    // The game view goes in as a callable, not a value, so the test can see whether cueRect needed
    // it.
    const std::optional<PixelRect> got = cueRect(c.state, [&] {
      asked = true;
      return c.game;
    });
    // Has to be fatal: the comparisons below dereference c.rect, which is empty for the refusing
    // cases.
    ASSERT_EQ(got.has_value(), c.rect.has_value()) << c.what;
    if (got) {
      EXPECT_EQ(got->left, c.rect->left) << c.what;
      EXPECT_EQ(got->top, c.rect->top) << c.what;
      EXPECT_EQ(got->right, c.rect->right) << c.what;
      EXPECT_EQ(got->bottom, c.rect->bottom) << c.what;
    }
    // The game window is read only when the rest lets the frame show.
    if (!c.state.captureOk || c.state.target == kTargetNone) {
      EXPECT_FALSE(asked) << c.what;
    }
  }
}

// The same rectangle serves as the frame's present place in each case, so a wanted value that
// differs by one pixel in position or size must lead to Place, even if another window is also
// above.
TEST(CueRules, WhatTheFrameWindowDoesOnAnUpdate) {
  const PixelRect at{10, 20, 100, 90};
  const struct {
    const char* what;
    std::optional<PixelRect> wanted;
    bool shown;
    bool windowAbove;
    CueMove move;
  } cases[] = {
      {"no frame wanted", std::nullopt, true, false, CueMove::Hide},
      {"shown where it is, nothing above: no call at all", at, true, false, CueMove::Keep},
      {"shown where it is, a window raised above it", at, true, true, CueMove::Raise},
      {"hidden: placed", at, false, false, CueMove::Place},
      {"the game moved", PixelRect{11, 20, 101, 90}, true, true, CueMove::Place},
      {"another size", PixelRect{10, 20, 100, 91}, true, false, CueMove::Place},
  };
  for (const auto& c : cases) {
    bool asked = false;
    EXPECT_EQ(cueMove(c.wanted, c.shown, at,
                      [&] {
                        asked = true;
                        return c.windowAbove;
                      }),
              c.move)
        << c.what;
    // The look at the window order is made only when the frame is already shown at the wanted
    // place, where it alone separates Keep from Raise. Hiding and placing are settled without it.
    EXPECT_EQ(asked, c.move == CueMove::Keep || c.move == CueMove::Raise) << c.what;
  }
}

// Two questions are kept apart: whether to request exclusion, which depends on the build alone,
// and how copies will look, which depends first on whether the request took effect. A failed call
// on a new build still means a drawn frame. A successful one gives a black box on 18363 and no
// trace from 19041 on.
TEST(CueRules, ExclusionFromCaptureByBuild) {
  const struct {
    const char* what;
    uint32_t build;
    bool exclusionSet;
    bool want;
    CueInCopy kind;
  } cases[] = {
      {"Windows 7", 7601, false, false, CueInCopy::Drawn},
      {"Windows 10 1909, set anyway", 18363, true, false, CueInCopy::BlackBox},
      {"Windows 10 1909", 18363, false, false, CueInCopy::Drawn},
      {"Windows 10 2004", 19041, true, true, CueInCopy::Absent},
      {"Windows 11", 22631, true, true, CueInCopy::Absent},
      {"Windows 11, the call failed (as under Wine)", 22631, false, true, CueInCopy::Drawn},
      {"build unknown", 0, false, false, CueInCopy::Drawn},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wantCaptureExclusion(c.build), c.want) << c.what;
    EXPECT_EQ(cueInScreenCopies(c.exclusionSet, c.build), c.kind) << c.what;
  }
}

// The cue frame round selected cell 1 of a 1700 x 960 game, as the three kinds of screen copy show it:
// once the frame is taken out, the cut slots and the signature are those of the picture without it.
TEST(CueRules, CopiesWithTheFrameGiveTheCleanCells) {
  const int32_t w = 1700, h = 960;
  const CaptureGrid grid;
  const PixelRect area = candidateArea(grid, w, h);
  // Mimics the capture step's copy: only the candidate area is taken, so coordinates in the result
  // count from the area's corner and not from the client's.
  const auto cut = [&](const PixelBuffer& from) {
    PixelBuffer out;
    out.width = area.right - area.left;
    out.height = area.bottom - area.top;
    for (int32_t y = area.top; y < area.bottom; ++y)
      for (int32_t x = area.left; x < area.right; ++x) out.pixels.push_back(from.pixels[static_cast<size_t>(y) * w + x]);
    return out;
  };
  const PixelBuffer clean = cut(test::gameScreenshot(w, h, {0, 1, 2, 5}));
  const int32_t pad = cuePad(1.0), pen = cuePenWidth(1.0);
  const PixelRect cell = cellRect(grid, w, h, 1);
  // The frame must be in the copy's coordinates, hence the subtraction of the area's corner. At
  // this size it reaches into the cell below: cell 1 ends at y = 816, the frame at 823, and cell 5
  // starts at 820, so the three pen rows cover the top of cell 5. Leaving them in would change
  // that cell's picture.
  const PixelRect frame{cell.left - pad - area.left, cell.top - pad - area.top, cell.right + pad - area.left,
                        cell.bottom + pad - area.top};
  PixelBuffer drawn = clean;  // a colour-keyed window: only the pen shows
  // Pixels are written without clipping, so the frame has to lie wholly inside the area.
  for (int32_t y = frame.top; y < frame.bottom; ++y)
    for (int32_t x = frame.left; x < frame.right; ++x)
      if (x < frame.left + pen || x >= frame.right - pen || y < frame.top + pen || y >= frame.bottom - pen)
        drawn.pixels[static_cast<size_t>(y) * drawn.width + x] = 0xFF37FF5Au;
  PixelBuffer black = clean;  // a window kept off copies as before Windows 10 2004: all of it black
  // Unlike the drawn frame, this one also wipes out cell 1 itself, so its picture can only come
  // back from the kept copy.
  test::fillRect(black, frame, 0xFF000000u);
  // Both size and content differ from the clean area, so any use of this buffer for repair would
  // show in the slots or the signature.
  const PixelBuffer resized = test::flatPicture(clean.width - 20, clean.height - 10, 0xFF203040u);

  const CandidateSet want = extractCandidatesInFrame(clean, w, h, area.left, area.top, grid);
  // The count guards the comparisons below, which would also agree if nothing had been found on
  // either side.
  ASSERT_EQ(want.cells.size(), 4u);
  const struct {
    const char* what;
    PixelBuffer copy;
    PixelBuffer kept;  // the last copy taken without the frame
    bool excluded;     // the exclusion from capture was set
    uint32_t build;
  } cases[] = {
      {"exclusion not set: the frame is drawn", drawn, clean, false, 19045},
      {"exclusion set before 2004: the frame window is black", black, clean, true, 18363},
      {"exclusion honoured: no frame; the kept copy is from before a resize", clean, resized, true, 19041},
      {"exclusion honoured: no frame, no kept copy", clean, PixelBuffer{}, true, 22631},
  };
  for (const auto& c : cases) {
    // takeCueOut may change both buffers, so each case works on its own copies.
    PixelBuffer copy = c.copy, kept = c.kept;
    takeCueOut(copy, kept, frame, pad, cueInScreenCopies(c.excluded, c.build));
    const CandidateSet got = extractCandidatesInFrame(copy, w, h, area.left, area.top, grid);
    std::vector<int32_t> slots, wantSlots;
    for (const auto& x : got.cells) slots.push_back(x.slot);
    for (const auto& x : want.cells) wantSlots.push_back(x.slot);
    EXPECT_EQ(slots, wantSlots) << c.what;
    // Equal slots show that the same cells count as occupied; the signature also has to match, so
    // leftover pen pixels that don't empty a cell are still noticed.
    EXPECT_EQ(candidateSignature(got), candidateSignature(want)) << c.what;
  }
}

TEST(CueRules, TakingTheFrameOutOfACopy) {
  PixelBuffer clean;
  clean.width = 12;
  clean.height = 10;
  // Each pixel gets its own value, so one restored from the wrong place can't pass for the right
  // one.
  for (uint32_t i = 0; i < 120; ++i) clean.pixels.push_back(0xFF000000u | i);
  // The frame window round a 4 x 4 cell at (4, 3); its pen also crosses the cell below (rows 7-8).
  const PixelRect frame{2, 1, 10, 9};
  PixelBuffer framed = clean;
  for (int x = 2; x < 10; ++x) framed.pixels[1 * 12 + x] = framed.pixels[8 * 12 + x] = 0xFF37FF5Au;
  for (int y = 1; y < 9; ++y) framed.pixels[y * 12 + 2] = framed.pixels[y * 12 + 9] = 0xFF37FF5Au;
  PixelBuffer kept = clean;
  PixelBuffer restored = framed;
  // With a pad of 2 the window from (2, 1) to (10, 9) leaves the cell from (4, 3) to (8, 7). The
  // band between them is filled from the kept copy.
  takeCueOut(restored, kept, frame, 2, CueInCopy::Drawn);
  EXPECT_EQ(restored.pixels, clean.pixels);
  EXPECT_EQ(kept.pixels, clean.pixels);  // a copy with the frame never becomes the clean one

  // Whatever the pen does inside the band, the result is the same picture.
  PixelBuffer pulsed = framed;
  // Only the top edge changes, to another green value, as when the pulse moves on between two
  // captures. Equal fingerprints mean the pulse alone doesn't make the picture look new.
  for (int x = 2; x < 10; ++x) pulsed.pixels[1 * 12 + x] = 0xFF37AB5Au;
  takeCueOut(pulsed, kept, frame, 2, CueInCopy::Drawn);
  EXPECT_EQ(pixelFingerprint(pulsed), pixelFingerprint(clean));

  // Without a clean copy of the same size the band is blanked; the cell and the rest stay.
  PixelBuffer none;
  PixelBuffer blank = framed;
  takeCueOut(blank, none, frame, 2, CueInCopy::Drawn);
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 12; ++x) {
      const bool inWindow = x >= 2 && x < 10 && y >= 1 && y < 9;
      const bool inCell = x >= 4 && x < 8 && y >= 3 && y < 7;
      // The window has 64 pixels and the cell 16, so 48 become zero. Pixels outside the window
      // must be untouched.
      EXPECT_EQ(blank.pixels[y * 12 + x], inWindow && !inCell ? 0u : framed.pixels[y * 12 + x]) << x << "," << y;
    }
  }
  // A frame partly outside the copy is clipped.
  PixelBuffer edge = clean;
  // The pad of 2 puts the cell at (-3, -3) to (1, 1), so in the top row x = 0 is cell, 1 and 2 are
  // band, and 3 is outside. The kept buffer is still empty here, so the band is blanked instead of
  // restored.
  takeCueOut(edge, none, PixelRect{-5, -5, 3, 3}, 2, CueInCopy::Drawn);
  EXPECT_EQ(edge.pixels[0], clean.pixels[0]);  // inside the cell
  EXPECT_EQ(edge.pixels[2], 0u);               // on the band
  EXPECT_EQ(edge.pixels[3], clean.pixels[3]);  // beyond the window

  // No frame shown, or one the copy cannot hold: the copy stays and becomes the clean one.
  for (const auto& [window, kind] : {std::pair{std::optional<PixelRect>{}, CueInCopy::Drawn},
                                     std::pair{std::optional<PixelRect>{frame}, CueInCopy::Absent}}) {
    // The copy deliberately has pen pixels in it: finding them in the held buffer afterwards
    // proves that the new copy replaced the old clean one.
    PixelBuffer copy = framed, held = clean;
    takeCueOut(copy, held, window, 2, kind);
    EXPECT_EQ(copy.pixels, framed.pixels);
    EXPECT_EQ(held.pixels, framed.pixels);
  }
}

}  // namespace
}  // namespace qelt
