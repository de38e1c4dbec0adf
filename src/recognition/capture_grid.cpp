/*
 * Converts between a grid of fractions and the places where it is used: pixel rectangles, the
 * settings text and a rectangle dragged by the user. Both ways of making a grid check that its
 * last column and third row still fit the picture, with a small tolerance at the bottom.
 */
#include "recognition/capture_grid.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <cstdlib>

namespace qelt {

int32_t roundEdge(double value) {
  // NaN would pass through the clamp, and converting it to an integer is undefined.
  if (std::isnan(value)) return 0;
  return static_cast<int32_t>(std::clamp(std::round(value), -1e9, 1e9));
}

PixelRect cellRect(const CaptureGrid& grid, int32_t width, int32_t height, int cell) {
  const int column = cell % 4;
  const int row = cell / 4;
  PixelRect r;
  r.left = roundEdge((column * grid.columnStep + grid.left) * width);
  r.top = roundEdge((row * grid.rowStep + grid.top) * height);
  // The size is rounded separately from the position, so all cells are equally large. With the
  // default grid at 1920 x 1080, cell 5 has left 1588 and top 922, is 91 by 73, and so ends at
  // 1679 and 995.
  r.right = r.left + roundEdge(width * grid.cellWidth);
  r.bottom = r.top + roundEdge(height * grid.cellHeight);
  return r;
}

std::optional<CaptureGrid> parseGridSetting(const std::wstring& text) {
  CaptureGrid g;
  if (std::swscanf(text.c_str(), L"%lf,%lf,%lf,%lf,%lf,%lf", &g.left, &g.top, &g.columnStep, &g.rowStep,
                   &g.cellWidth, &g.cellHeight) != 6)
    return std::nullopt;
  // An infinite step passes the sums below (-inf <= 1) yet leaves no cell anywhere.
  for (double v : {g.left, g.top, g.columnStep, g.rowStep, g.cellWidth, g.cellHeight})
    if (!std::isfinite(v)) return std::nullopt;
  if (!(g.left >= 0) || !(g.top >= 0) || !(g.cellWidth > 0.005) || !(g.cellHeight > 0.005) ||
      !(g.left + 3 * g.columnStep + g.cellWidth <= 1) || !(g.top + 2 * g.rowStep + g.cellHeight <= 1.02))
    return std::nullopt;
  return g;
}

std::wstring formatGridSetting(const CaptureGrid& grid) {
  std::wstring out;
  for (double v : {grid.left, grid.top, grid.columnStep, grid.rowStep, grid.cellWidth, grid.cellHeight}) {
    // "%f" of a large value runs to hundreds of digits; ask for the length first.
    const int n = std::snprintf(nullptr, 0, "%f", v);
    // The extra character holds the terminator that snprintf writes; the resize below removes it
    // again.
    std::string digits(static_cast<size_t>(std::max(n, 0)) + 1, '\0');
    std::snprintf(digits.data(), digits.size(), "%f", v);
    digits.resize(static_cast<size_t>(std::max(n, 0)));
    if (!out.empty()) out += L',';
    out.append(digits.begin(), digits.end());
  }
  return out;
}

std::optional<CaptureGrid> gridFromDrag(DragPoint a, DragPoint b, int32_t pictureWidth, int32_t pictureHeight) {
  if (pictureWidth <= 0 || pictureHeight <= 0) return std::nullopt;
  const double x0 = std::min(a.x, b.x);
  const double y0 = std::min(a.y, b.y);
  const double w = std::abs(static_cast<double>(a.x) - b.x);
  const double h = std::abs(static_cast<double>(a.y) - b.y);
  if (w < 80 || h < 40) return std::nullopt;
  CaptureGrid g;
  g.left = x0 / pictureWidth;
  g.top = y0 / pictureHeight;
  // The dragged width spans three steps and one cell of 0.866 step, the height one step and one
  // cell of 0.945 step. A drag of 1933 x 389 gives steps of 500 and 200 pixels and cells of 433 x
  // 189.
  g.columnStep = w / 3.866 / pictureWidth;
  g.rowStep = h / 1.945 / pictureHeight;
  g.cellWidth = 0.866 * g.columnStep;
  g.cellHeight = 0.945 * g.rowStep;
  if (!(g.top + 2 * g.rowStep + g.cellHeight <= 1.02) || !(g.left + 3 * g.columnStep + g.cellWidth <= 1.001))
    return std::nullopt;
  return g;
}

}  // namespace qelt
