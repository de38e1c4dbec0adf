#include "recognition/capture_grid.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "common/text.hpp"

namespace qelt {
namespace {

void expectRect(const PixelRect& r, int32_t left, int32_t top, int32_t right, int32_t bottom, const std::string& why) {
  EXPECT_EQ(r.left, left) << why;
  EXPECT_EQ(r.top, top) << why;
  EXPECT_EQ(r.right, right) << why;
  EXPECT_EQ(r.bottom, bottom) << why;
}

TEST(CellRect, DefaultGridAtFullHd) {
  const CaptureGrid grid;
  const struct {
    int cell;
    int32_t left, top, right, bottom;
  } cases[] = {
      {0, 1483, 845, 1574, 918},    // first candidate
      {5, 1588, 922, 1679, 995},    // second row, second column
      {8, 1483, 999, 1574, 1072},   // random button
      {11, 1798, 999, 1889, 1072},  // last cell of the button row
  };
  for (const auto& c : cases)
    expectRect(cellRect(grid, 1920, 1080, c.cell), c.left, c.top, c.right, c.bottom, "cell " + std::to_string(c.cell));
}

TEST(CellRect, RoundsHalfAwayFromZeroAndStaysInRange) {
  CaptureGrid halves{0.5, 0.5, -1.0, 0.25, 0.5, 0.5};
  expectRect(cellRect(halves, 3, 2, 0), 2, 1, 4, 2, "1.5 rounds up");
  expectRect(cellRect(halves, 3, 2, 1), -2, 1, 0, 2, "-1.5 rounds down");

  const double huge = std::numeric_limits<double>::max();
  CaptureGrid hostile{huge, -huge, -huge, std::numeric_limits<double>::quiet_NaN(), huge, huge};
  PixelRect r = cellRect(hostile, 16384, 16384, 11);
  EXPECT_EQ(r.top, 0);  // NaN row step
  EXPECT_LE(r.right, 2000000000);
  EXPECT_GE(r.left, -1000000000);
}

TEST(GridSetting, AcceptedTexts) {
  const struct {
    std::wstring text;
    CaptureGrid expected;
  } cases[] = {
      {L"0.772650,0.782400,0.054600,0.071300,0.047300,0.067400", CaptureGrid{}},
      {L" 0.1, 0.2,\t0.05, 0.1, 0.04, 0.06", {0.1, 0.2, 0.05, 0.1, 0.04, 0.06}},
      {L"0.1,0.2,0.05,0.1,0.04,0.06 and anything after", {0.1, 0.2, 0.05, 0.1, 0.04, 0.06}},
      {L"0.85,0.85,0.04,0.05,0.02,0.06", {0.85, 0.85, 0.04, 0.05, 0.02, 0.06}},   // button row within 2 %
      {L"0.5,0.5,-0.1,0.1,0.05,0.05", {0.5, 0.5, -0.1, 0.1, 0.05, 0.05}},         // negative step passes the sums
      {L"0,0,0.2,0.3,0.0051,0.0051", {0, 0, 0.2, 0.3, 0.0051, 0.0051}},
  };
  for (const auto& c : cases) {
    auto g = parseGridSetting(c.text);
    ASSERT_TRUE(g.has_value()) << encodeUtf8(c.text);
    EXPECT_DOUBLE_EQ(g->left, c.expected.left) << encodeUtf8(c.text);
    EXPECT_DOUBLE_EQ(g->top, c.expected.top) << encodeUtf8(c.text);
    EXPECT_DOUBLE_EQ(g->columnStep, c.expected.columnStep) << encodeUtf8(c.text);
    EXPECT_DOUBLE_EQ(g->rowStep, c.expected.rowStep) << encodeUtf8(c.text);
    EXPECT_DOUBLE_EQ(g->cellWidth, c.expected.cellWidth) << encodeUtf8(c.text);
    EXPECT_DOUBLE_EQ(g->cellHeight, c.expected.cellHeight) << encodeUtf8(c.text);
  }
}

TEST(GridSetting, RefusedTexts) {
  const std::wstring texts[] = {
      L"",
      L"0.77,0.78,0.05,0.07,0.04",              // five numbers
      L"left,top,a,b,c,d",                      // letters
      L"0.77 ,0.78,0.05,0.07,0.04,0.06",        // the comma must follow the number
      L"-0.1,0.78,0.05,0.07,0.04,0.06",         // negative left
      L"0.77,-0.01,0.05,0.07,0.04,0.06",        // negative top
      L"0.77,0.78,0.05,0.07,0.005,0.06",        // cell width not above 0.005
      L"0.77,0.78,0.05,0.07,0.04,0.005",        // cell height not above 0.005
      L"0.9,0.78,0.0546,0.0713,0.0473,0.0674",  // fourth column past the right edge
      L"0.77,0.9,0.0546,0.0713,0.0473,0.0674",  // button row past the bottom
      L"nan,0.78,0.05,0.07,0.04,0.06",
      L"0.5,0.5,-inf,0.1,0.05,0.05",            // passes the sums, places no cell anywhere
      L"0.5,0.5,0.1,-inf,0.05,0.05",
      L"0.1,0.1,0.05,0.05,0.04,1e400",
  };
  for (const auto& t : texts) EXPECT_FALSE(parseGridSetting(t).has_value()) << encodeUtf8(t);
}

TEST(GridSetting, FormatsWithSixDecimals) {
  EXPECT_EQ(formatGridSetting(CaptureGrid{}), L"0.772650,0.782400,0.054600,0.071300,0.047300,0.067400");
  EXPECT_EQ(formatGridSetting({-0.25, 1e20, 0, 1.0 / 3, 0.0000004, 0.0000006}),
            L"-0.250000,100000000000000000000.000000,0.000000,0.333333,0.000000,0.000001");
  CaptureGrid g{0.7011, 0.7522, 0.0601, 0.0733, 0.052, 0.0693};
  auto back = parseGridSetting(formatGridSetting(g));
  ASSERT_TRUE(back.has_value());
  EXPECT_NEAR(back->left, g.left, 1e-6);
  EXPECT_NEAR(back->cellHeight, g.cellHeight, 1e-6);
}

TEST(GridFromDrag, AcceptedDrags) {
  // Over the default cells of a 1920 x 1080 picture: four cells across, two rows down.
  // Worked by hand: 1483 / 1920, 845 / 1080; a 405-pixel drag spans 3.866 column steps of a 1920-pixel
  // picture, a 150-pixel one 1.945 row steps of 1080; the cells are 0.866 and 0.945 of a step.
  auto g = gridFromDrag({1483, 845}, {1888, 995}, 1920, 1080);
  ASSERT_TRUE(g.has_value());
  EXPECT_NEAR(g->left, 0.772395833, 1e-9);
  EXPECT_NEAR(g->top, 0.782407407, 1e-9);
  EXPECT_NEAR(g->columnStep, 0.054562209, 1e-9);
  EXPECT_NEAR(g->rowStep, 0.071408169, 1e-9);
  EXPECT_NEAR(g->cellWidth, 0.047250873, 1e-9);
  EXPECT_NEAR(g->cellHeight, 0.067480720, 1e-9);
  EXPECT_NEAR(g->columnStep, CaptureGrid{}.columnStep, 0.0005);
  // The grid places the eight cells inside the dragged rectangle: cell 0 at its top-left corner, cell 3's
  // right edge and cell 7's bottom edge on its far sides.
  expectRect(cellRect(*g, 1920, 1080, 0), 1483, 845, 1574, 918, "cell 0 of the dragged grid");
  EXPECT_EQ(cellRect(*g, 1920, 1080, 3).right, 1888);
  EXPECT_EQ(cellRect(*g, 1920, 1080, 7).bottom, 995);

  const struct {
    DragPoint a, b;
  } sameGrid[] = {{{1888, 995}, {1483, 845}}, {{1483, 995}, {1888, 845}}, {{1888, 845}, {1483, 995}}};
  for (const auto& c : sameGrid) {
    auto other = gridFromDrag(c.a, c.b, 1920, 1080);
    ASSERT_TRUE(other.has_value());
    EXPECT_DOUBLE_EQ(other->left, g->left);
    EXPECT_DOUBLE_EQ(other->top, g->top);
    EXPECT_DOUBLE_EQ(other->columnStep, g->columnStep);
    EXPECT_DOUBLE_EQ(other->rowStep, g->rowStep);
  }
}

TEST(GridFromDrag, AcceptanceAtTheEdges) {
  const struct {
    const char* name;
    DragPoint a, b;
    int32_t width, height;
    bool accepted;
  } cases[] = {
      {"79 x 200", {100, 100}, {179, 300}, 1920, 1080, false},
      {"80 x 39", {100, 100}, {180, 139}, 1920, 1080, false},
      {"80 x 40", {100, 100}, {180, 140}, 1920, 1080, true},
      {"a click", {500, 500}, {500, 500}, 1920, 1080, false},
      {"ends at the right edge", {1520, 845}, {1920, 995}, 1920, 1080, true},
      {"ends 1 px past the right edge (within 0.1 %)", {1521, 845}, {1921, 995}, 1920, 1080, true},
      {"ends 3 px past the right edge", {1523, 845}, {1923, 995}, 1920, 1080, false},
      {"picture cut right below the two rows", {1483, 845}, {1888, 995}, 1920, 995, false},
      {"button row fits within 2 %", {1483, 845}, {1888, 995}, 1920, 1052, true},
      {"button row misses by a row", {1483, 845}, {1888, 995}, 1920, 1051, false},
      {"covers the button row of a full picture", {1483, 845}, {1888, 1072}, 1920, 1080, false},
      {"no picture", {0, 0}, {400, 200}, 0, 0, false},
      {"extreme corners", {INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}, 1920, 1080, false},
  };
  for (const auto& c : cases) EXPECT_EQ(gridFromDrag(c.a, c.b, c.width, c.height).has_value(), c.accepted) << c.name;
}

}  // namespace
}  // namespace qelt
