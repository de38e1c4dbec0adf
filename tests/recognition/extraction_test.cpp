/*
 * Checks how occupied candidate cells are recognised and cut out of a picture. The occupancy test
 * fixes the brightness thresholds and sample positions on small synthetic cells. The extraction
 * tests then run whole game pictures through the grid and compare slots and pixels. The in-frame
 * variant, which works straight from a copied area, is compared with the plain one run on that
 * area placed in a full frame, so the placing helper is checked first on buffers small enough to
 * write out.
 */
#include "recognition/extraction.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pictures.hpp"
#include "recognition/game_capture.hpp"

namespace qelt {
namespace {

using test::flatPicture;
using test::gameScreenshot;

std::vector<int32_t> slotsOf(const CandidateSet& set) {
  std::vector<int32_t> slots;
  for (const auto& c : set.cells) slots.push_back(c.slot);
  return slots;
}

// The channels are shifted in without masking, so each must stay within 0 to 255 or it spills into
// its neighbour.
uint32_t grey(int r, int g, int b) { return 0xFF000000u | (r << 16) | (g << 8) | b; }

// A 60 x 30 cell has 20 sample columns (10, 12, ... 48) and 10 sample rows (5, 7, ... 23): 200 samples.
// valueOf(k) gives the colour of sample k in row-major order; every other pixel is black.
template <typename F>
PixelBuffer cellWithSamples(F valueOf) {
  PixelBuffer cell = flatPicture(60, 30, 0xFF000000u);
  int k = 0;
  // These loops must visit the same pixels as cellLooksOccupied does. If the sampling there
  // changes, the counts in the threshold cases no longer mean what their names say, because values
  // would land on pixels that are not read.
  for (int r = 5; r < 25; r += 2)
    for (int c = 10; c < 50; c += 2) cell.pixels[r * 60 + c] = valueOf(k++);
  return cell;
}

// Two conditions must hold together: at least 7 % of the samples are bright, with a channel sum of
// 69 or more, and the mean reaches 9. RGB(22,23,23) has a high mean but no bright sample, so it is
// empty. For the mean, 25 samples of 23 and 175 of 7 add up to 1800, and 1800 / 200 is exactly 9;
// lowering one sample to 6 gives 8.995 and fails.
TEST(CellOccupancy, Thresholds) {
  PixelBuffer thin = flatPicture(12, 5, 0xFF000000u);
  PixelBuffer thinOdd = thin;
  // The two pictures are complements: white on rows 0 and 2 in one, on rows 1, 3 and 4 in the
  // other. Together they pin down which rows are read.
  for (int x = 0; x < 12; ++x) {
    thin.pixels[0 * 12 + x] = thin.pixels[2 * 12 + x] = 0xFFFFFFFFu;
    thinOdd.pixels[1 * 12 + x] = thinOdd.pixels[3 * 12 + x] = thinOdd.pixels[4 * 12 + x] = 0xFFFFFFFFu;
  }
  const struct {
    const char* name;
    PixelBuffer cell;
    bool occupied;
  } cases[] = {
      {"black", flatPicture(60, 30, 0xFF000000u), false},
      {"uniform RGB(2,2,2)", flatPicture(60, 30, grey(2, 2, 2)), false},
      {"uniform RGB(23,23,23): sum 69 is bright", flatPicture(60, 30, grey(23, 23, 23)), true},
      {"uniform RGB(22,23,23): sum 68 is not", flatPicture(60, 30, grey(22, 23, 23)), false},
      {"one bright sample in 200", cellWithSamples([](int k) { return k == 0 ? 0xFFFFFFFFu : 0xFF000000u; }), false},
      {"14 bright in 200 (7 %)", cellWithSamples([](int k) { return k < 14 ? 0xFFFFFFFFu : grey(22, 23, 23); }), true},
      {"13 bright in 200", cellWithSamples([](int k) { return k < 13 ? 0xFFFFFFFFu : grey(22, 23, 23); }), false},
      {"mean exactly 9", cellWithSamples([](int k) { return k < 25 ? grey(23, 23, 23) : grey(7, 7, 7); }), true},
      {"mean just under 9",
       cellWithSamples([](int k) { return k < 25 ? grey(23, 23, 23) : k == 199 ? grey(6, 6, 6) : grey(7, 7, 7); }),
       false},
      {"alpha never matters", flatPicture(60, 30, 0x00404040u), true},
      {"opaque black stays empty", flatPicture(60, 30, 0xFF000000u), false},
      {"5 rows high: rows 0 and 2 are sampled", thin, true},
      {"5 rows high: rows 1, 3 and 4 are not", thinOdd, false},
      {"1 row high: no sample rows", flatPicture(40, 1, 0xFFFFFFFFu), false},
      {"1 column wide: no sample columns", flatPicture(1, 40, 0xFFFFFFFFu), false},
      {"no picture", PixelBuffer{}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(cellLooksOccupied(c.cell), c.occupied) << c.name;
}

TEST(ExtractCandidates, CutsOccupiedCellsInSlotOrder) {
  // The slots are given out of order on purpose, so the sorted result can't simply echo the input.
  const PixelBuffer frame = gameScreenshot(1920, 1080, {7, 0, 5, 2});
  const CandidateSet set = extractCandidates(frame, CaptureGrid{});
  EXPECT_EQ(slotsOf(set), (std::vector<int32_t>{0, 2, 5, 7}));
  for (const auto& cell : set.cells) {
    const PixelRect r = cellRect(CaptureGrid{}, 1920, 1080, cell.slot);
    // 0.0473 * 1920 = 90.8 and 0.0674 * 1080 = 72.8 round to 91 x 73. These checks are fatal
    // because the loop below indexes with that width.
    ASSERT_EQ(cell.picture.width, 91);
    ASSERT_EQ(cell.picture.height, 73);
    ASSERT_TRUE(isValid(cell.picture));
    // A coarse lattice of 9 rows by 13 columns is enough to reveal a shifted origin or a wrong row
    // stride without comparing every pixel.
    for (int32_t y = 0; y < 73; y += 9)
      for (int32_t x = 0; x < 91; x += 7)
        ASSERT_EQ(cell.picture.pixels[y * 91 + x], frame.pixels[(r.top + y) * 1920 + r.left + x]) << cell.slot;
  }
  EXPECT_GE(set.elapsedMs, 0.0);
}

TEST(ExtractCandidates, FramesOfEverySize) {
  PixelBuffer transparent = gameScreenshot(1024, 768, {1, 4});
  // Clears only the alpha byte, so the cells must be found by their colours alone.
  for (auto& p : transparent.pixels) p &= 0x00FFFFFFu;
  // A cell that doesn't fit is dropped whole, not clipped, and the others keep their slot numbers:
  // here 3 and 7 vanish while 4 to 6 stay. The picture is still painted for the default grid, so
  // these cells sit 35 pixels to the right of the painted ones and overlap them only in part.
  const CaptureGrid wide{0.8, 0.7824, 0.0546, 0.0713, 0.0473, 0.0674};  // column 3 ends at 101.1 %
  const CaptureGrid low{0.77265, 0.9, 0.0546, 0.0713, 0.0473, 0.0674};  // row 1 ends at 103.9 %
  const PixelBuffer all = gameScreenshot(1280, 720, {0, 1, 2, 3, 4, 5, 6, 7});
  const struct {
    const char* name;
    PixelBuffer frame;
    CaptureGrid grid;
    std::vector<int32_t> slots;
  } cases[] = {
      {"alpha of zero everywhere", transparent, CaptureGrid{}, {1, 4}},
      {"none occupied", gameScreenshot(800, 600, {}), CaptureGrid{}, {}},
      {"rightmost column does not fit", all, wide, {0, 1, 2, 4, 5, 6}},
      {"second row does not fit", all, low, {0, 1, 2, 3}},
      {"tiny frame", flatPicture(3, 2, 0xFFFFFFFFu), CaptureGrid{}, {}},
      {"no frame", PixelBuffer{}, CaptureGrid{}, {}},
      {"hostile grid", all, CaptureGrid{-1e300, 1e300, 1e300, -1e300, 1e300, -1e300}, {}},
  };
  // In the 3 x 2 frame a cell is 0.0473 * 3 = 0.14 pixels wide, which rounds to nothing, so even
  // an all-white picture yields no candidates.
  for (const auto& c : cases) {
    const CandidateSet set = extractCandidates(c.frame, c.grid);
    EXPECT_EQ(slotsOf(set), c.slots) << c.name;
    EXPECT_GE(set.elapsedMs, 0.0) << c.name;
  }
}

// The capture step cuts the cells straight from the copied area; they must be exactly those of the
// area placed in a frame of the client's size, wherever the area lies and however it is cut off.
// The reference the next test compares with.
TEST(ExtractCandidatesInFrame, ReferenceFramePlacement) {
  PixelBuffer area;
  area.width = 2;
  area.height = 2;
  area.pixels = {1, 2, 3, 4};
  // The area's corner lands at (1, 1) and pixels it doesn't cover stay zero, which makes the
  // expected rows 0 0 0 0, 0 1 2 0 and 0 3 4 0.
  const PixelBuffer f = test::placeInFrame(area, 4, 3, 1, 1);
  ASSERT_TRUE(isValid(f));
  EXPECT_EQ(f.pixels, (std::vector<uint32_t>{0, 0, 0, 0, 0, 1, 2, 0, 0, 3, 4, 0}));
  // An area hanging over the frame's edges is cut.
  EXPECT_EQ(test::placeInFrame(area, 2, 2, -1, 1).pixels, (std::vector<uint32_t>{0, 0, 2, 0}));
  EXPECT_FALSE(isValid(test::placeInFrame(area, 0, 3, 0, 0)));
  EXPECT_FALSE(isValid(test::placeInFrame(PixelBuffer{}, 4, 3, 0, 0)));
}

TEST(ExtractCandidatesInFrame, SameCellsAsTheAreaPlacedInAFrame) {
  const PixelBuffer game = gameScreenshot(1920, 1080, {0, 1, 3, 5, 6});
  const PixelRect area = candidateArea(CaptureGrid{}, 1920, 1080);
  // Takes edges in game coordinates, right and bottom exclusive, and all must lie inside the game
  // picture.
  const auto cut = [&](int32_t left, int32_t top, int32_t right, int32_t bottom) {
    PixelBuffer out = flatPicture(right - left, bottom - top, 0);
    for (int32_t y = top; y < bottom; ++y)
      for (int32_t x = left; x < right; ++x) out.pixels[(y - top) * out.width + x - left] = game.pixels[y * 1920 + x];
    return out;
  };
  const PixelBuffer whole = cut(area.left, area.top, area.right, area.bottom);
  // Width and height are the client's size, and x and y say where the area's top-left corner lies
  // in it; both may be negative or beyond the frame.
  const struct {
    const char* name;
    PixelBuffer area;
    int32_t width, height, x, y;
  } cases[] = {
      {"the capture step's area", whole, 1920, 1080, area.left, area.top},
      {"area cut through cells 1 and 5", cut(area.left + 150, area.top, area.right, area.bottom), 1920, 1080,
       area.left + 150, area.top},
      {"area cut through the second row", cut(area.left, area.top, area.right, area.bottom - 60), 1920, 1080,
       area.left, area.top},
      {"area hanging out left and top", whole, 1920, 1080, -200, -100},
      {"area hanging out right and bottom", whole, 1920, 1080, 1800, 1000},
      {"area off the frame", whole, 1920, 1080, 5000, 5000},
      {"whole game at the origin", game, 1920, 1080, 0, 0},
      {"smaller frame", whole, 1280, 720, 900, 500},
      {"no frame", whole, 0, 1080, 0, 0},
      {"frame too large", whole, 100000, 100000, 0, 0},
      {"no area", PixelBuffer{}, 1920, 1080, 0, 0},
  };
  for (const auto& c : cases) {
    const CandidateSet want = extractCandidates(test::placeInFrame(c.area, c.width, c.height, c.x, c.y), CaptureGrid{});
    const CandidateSet got = extractCandidatesInFrame(c.area, c.width, c.height, c.x, c.y, CaptureGrid{});
    // Fatal, since the loop uses one index for both sets and needs them equally long.
    ASSERT_EQ(slotsOf(got), slotsOf(want)) << c.name;
    for (size_t i = 0; i < got.cells.size(); ++i) {
      EXPECT_EQ(got.cells[i].picture.width, want.cells[i].picture.width) << c.name;
      EXPECT_EQ(got.cells[i].picture.pixels, want.cells[i].picture.pixels) << c.name << " slot " << got.cells[i].slot;
    }
  }
  // The table only proves that both ways agree, which they would also do if both found nothing.
  // This fixes the actual slots for the ordinary case.
  EXPECT_EQ(slotsOf(extractCandidatesInFrame(whole, 1920, 1080, area.left, area.top, CaptureGrid{})),
            (std::vector<int32_t>{0, 1, 3, 5, 6}));
}

}  // namespace
}  // namespace qelt
