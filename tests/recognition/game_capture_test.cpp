#include "recognition/game_capture.hpp"

#include <gtest/gtest.h>

namespace qelt {
namespace {

TEST(GameCapture, TitlesAndSizes) {
  const struct {
    const wchar_t* title;
    bool game;
  } titles[] = {
      {L"Warcraft III", true},         {L"WARCRAFT III: Reforged", true}, {L"魔兽争霸 III", true},
      {L"魔兽争霸 iii - 11", true},    {L"warcraft", true},               {L"WarCraft", true},
      {L"Warcraft Logs", false},       {L"Warcraft II", false},           {L"warcraft ", false},
      {L"", false},                    {L"魔兽争霸III", false},
  };
  for (const auto& t : titles) EXPECT_EQ(isGameTitle(t.title), t.game) << static_cast<int>(std::wstring(t.title).size());
  EXPECT_TRUE(isGameWindowSize(false, 1024, 768));
  EXPECT_TRUE(isGameWindowSize(false, 400, 300));
  EXPECT_FALSE(isGameWindowSize(false, 399, 768));
  EXPECT_FALSE(isGameWindowSize(false, 320, 240));
  EXPECT_TRUE(isGameWindowSize(true, 0, 0));  // a minimised game reports no client size
}

TEST(GameCapture, DockingFollowsTheScale) {
  EXPECT_EQ(dockPosition(100, 50, 1.0).x, 120);
  EXPECT_EQ(dockPosition(100, 50, 1.0).y, 110);
  EXPECT_EQ(dockPosition(0, 0, 1.5).x, 30);
  EXPECT_EQ(dockPosition(0, 0, 1.5).y, 90);
}

TEST(GameCapture, CandidateAreaAndItsClipping) {
  const CaptureGrid grid;
  const PixelRect a = candidateArea(grid, 1920, 1080);
  const PixelRect first = cellRect(grid, 1920, 1080, 0), last = cellRect(grid, 1920, 1080, 11);
  EXPECT_EQ(a.left, first.left - 15);  // floor(0.008 * 1920)
  EXPECT_EQ(a.top, first.top - 8);     // floor(0.008 * 1080)
  EXPECT_EQ(a.right, std::min(last.right + 15, 1920));
  EXPECT_EQ(a.bottom, std::min(last.bottom + 8, 1080));
  EXPECT_TRUE(areaInsideClient(a, 1920, 1080));

  CaptureGrid wide = grid;
  wide.left = 0.83;  // the last column reaches past the right edge: cut back, still captured
  const PixelRect cut = candidateArea(wide, 1600, 900);
  EXPECT_EQ(cut.right, 1600);
  EXPECT_TRUE(areaInsideClient(cut, 1600, 900));

  CaptureGrid leftOut = grid;
  leftOut.left = 0.001;  // the margin pushes the left edge outside the client area
  EXPECT_FALSE(areaInsideClient(candidateArea(leftOut, 1600, 900), 1600, 900));
}

TEST(GameCapture, PanelOverTheArea) {
  const PixelRect area{1400, 800, 1900, 1070};
  EXPECT_TRUE(intersects({20, 60, 1420, 900}, area));
  EXPECT_FALSE(intersects({20, 60, 1400, 900}, area));  // touching edges do not overlap
  EXPECT_FALSE(intersects({20, 60, 1140, 774}, area));
}

// One fingerprint per tick; what each tick decides.
TEST(GameCapture, SettlingOverTicks) {
  const struct {
    const char* what;
    std::vector<uint64_t> prints;
    std::vector<bool> forced;
    std::vector<bool> settled;
  } cases[] = {
      {"a new picture waits one tick", {5, 5, 5}, {}, {false, true, false}},
      {"a changing picture never settles", {5, 6, 7, 8}, {}, {false, false, false, false}},
      {"a forced tick takes a changed picture at once", {5, 6}, {false, true}, {false, true}},
      {"a forced tick takes an unchanged picture", {5, 5, 5}, {false, false, true}, {false, true, true}},
  };
  for (const auto& c : cases) {
    SettleState s;
    for (size_t i = 0; i < c.prints.size(); ++i) {
      const bool forced = i < c.forced.size() && c.forced[i];
      EXPECT_EQ(pictureSettled(s, c.prints[i], forced), c.settled[i]) << c.what << " tick " << i;
    }
  }
  // A static picture: seen, settled on the next tick, then every 20 ticks (3 s).
  SettleState s;
  std::vector<int> hits;
  for (int tick = 0; tick < 45; ++tick) {
    if (pictureSettled(s, 42, false)) hits.push_back(tick);
  }
  EXPECT_EQ(hits, (std::vector<int>{1, 20, 40}));
}

TEST(GameCapture, FramePlacement) {
  PixelBuffer area;
  area.width = 2;
  area.height = 2;
  area.pixels = {1, 2, 3, 4};
  const PixelBuffer f = placeInFrame(area, 4, 3, 1, 1);
  ASSERT_TRUE(isValid(f));
  EXPECT_EQ(f.pixels, (std::vector<uint32_t>{0, 0, 0, 0, 0, 1, 2, 0, 0, 3, 4, 0}));
  // An area hanging over the frame's edges is cut.
  EXPECT_EQ(placeInFrame(area, 2, 2, -1, 1).pixels, (std::vector<uint32_t>{0, 0, 2, 0}));
  EXPECT_FALSE(isValid(placeInFrame(area, 0, 3, 0, 0)));
  EXPECT_FALSE(isValid(placeInFrame(PixelBuffer{}, 4, 3, 0, 0)));
}

TEST(GameCapture, CueFrameIsTakenOutOfTheCopy) {
  PixelBuffer clean;
  clean.width = 12;
  clean.height = 10;
  for (uint32_t i = 0; i < 120; ++i) clean.pixels.push_back(0xFF000000u | i);
  // The frame window round a 4 x 4 cell at (4, 3); its pen also crosses the cell below (rows 7-8).
  const PixelRect frame{2, 1, 10, 9};
  PixelBuffer framed = clean;
  for (int x = 2; x < 10; ++x) framed.pixels[1 * 12 + x] = framed.pixels[8 * 12 + x] = 0xFF37FF5Au;
  for (int y = 1; y < 9; ++y) framed.pixels[y * 12 + 2] = framed.pixels[y * 12 + 9] = 0xFF37FF5Au;
  PixelBuffer restored = framed;
  restoreUnderCueFrame(restored, clean, frame, 2);
  EXPECT_EQ(restored.pixels, clean.pixels);

  // Whatever the pen does inside the band, the result is the same picture.
  PixelBuffer pulsed = framed;
  for (int x = 2; x < 10; ++x) pulsed.pixels[1 * 12 + x] = 0xFF37AB5Au;
  restoreUnderCueFrame(pulsed, clean, frame, 2);
  EXPECT_EQ(pixelFingerprint(pulsed), pixelFingerprint(clean));

  // Without a clean copy of the same size the band is blanked; the cell and the rest stay.
  PixelBuffer blank = framed;
  restoreUnderCueFrame(blank, PixelBuffer{}, frame, 2);
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 12; ++x) {
      const bool inWindow = x >= 2 && x < 10 && y >= 1 && y < 9;
      const bool inCell = x >= 4 && x < 8 && y >= 3 && y < 7;
      EXPECT_EQ(blank.pixels[y * 12 + x], inWindow && !inCell ? 0u : framed.pixels[y * 12 + x]) << x << "," << y;
    }
  }
  // A frame partly outside the copy is clipped.
  PixelBuffer edge = clean;
  restoreUnderCueFrame(edge, PixelBuffer{}, {-5, -5, 3, 3}, 2);
  EXPECT_EQ(edge.pixels[0], clean.pixels[0]);  // inside the cell
  EXPECT_EQ(edge.pixels[2], 0u);               // on the band
  EXPECT_EQ(edge.pixels[3], clean.pixels[3]);  // beyond the window
}

TEST(GameCapture, CueCellsPadsAndColours) {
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
  const int pulse[8] = {255, 227, 199, 171, 143, 171, 199, 227};
  for (int p = 0; p < 8; ++p) {
    const uint32_t a = static_cast<uint32_t>(pulse[p]);
    EXPECT_EQ(cuePenColour(3, p), 55u | (a << 8) | (90u << 16)) << p;
    EXPECT_EQ(cuePenColour(kTargetSkin, p), a | ((3 * a / 4) << 8) | (45u << 16)) << p;
  }
}

}  // namespace
}  // namespace qelt
