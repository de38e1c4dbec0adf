#include "recognition/extraction.hpp"

#include <algorithm>
#include <chrono>

namespace qelt {

bool cellLooksOccupied(const PixelBuffer& cell) {
  if (!isValid(cell)) return false;
  const int32_t w = cell.width;
  const int32_t h = cell.height;
  int64_t samples = 0;
  int64_t bright = 0;
  int64_t sum = 0;
  // Every second row and column of the inner two thirds: the portrait's middle, not the cell's frame.
  for (int32_t r = h / 6; r < 5 * h / 6; r += 2) {
    const uint32_t* row = cell.pixels.data() + static_cast<size_t>(std::min(r, h - 1)) * w;
    for (int32_t c = w / 6; c < 5 * w / 6; c += 2) {
      const uint32_t p = row[std::min(c, w - 1)];
      const int s = ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF);
      if (s >= 69) ++bright;
      sum += s / 3;
      ++samples;
    }
  }
  if (samples == 0) return false;
  const double n = static_cast<double>(samples);
  return !(static_cast<double>(bright) / n < 0.07) && !(static_cast<double>(sum) / n < 9.0);
}

namespace {

// The cells of a width x height frame whose pixels are those of `area` placed at (x, y) and zero
// elsewhere; `valid` false gives no cells.
CandidateSet cutCells(const PixelBuffer& area, int32_t width, int32_t height, int32_t x, int32_t y, bool valid,
                      const CaptureGrid& grid) {
  const auto start = std::chrono::steady_clock::now();
  CandidateSet set;
  for (int i = 0; i < 8; ++i) {
    const PixelRect r = cellRect(grid, width, height, i);
    const int32_t w = r.right - r.left;
    const int32_t h = r.bottom - r.top;
    if (!valid || r.left < 0 || r.top < 0 || w <= 0 || h <= 0 || r.left + w > width || r.top + h > height) continue;
    PixelBuffer picture;
    picture.width = w;
    picture.height = h;
    picture.pixels.assign(static_cast<size_t>(w) * h, 0);
    // The part of the cell the area covers, in area coordinates.
    const int64_t left = std::max<int64_t>(r.left - int64_t{x}, 0);
    const int64_t right = std::min<int64_t>(int64_t{r.left} + w - x, area.width);
    for (int32_t row = 0; row < h && left < right; ++row) {
      const int64_t ay = int64_t{r.top} + row - y;
      if (ay < 0 || ay >= area.height) continue;
      const uint32_t* from = area.pixels.data() + static_cast<size_t>(ay) * area.width;
      std::copy(from + left, from + right,
                picture.pixels.data() + static_cast<size_t>(row) * w + static_cast<size_t>(left + x - r.left));
    }
    if (cellLooksOccupied(picture)) set.cells.push_back({i, std::move(picture)});
  }
  const auto end = std::chrono::steady_clock::now();
  set.elapsedMs = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count()) /
                  1000000.0;
  return set;
}

}  // namespace

CandidateSet extractCandidates(const PixelBuffer& frame, const CaptureGrid& grid) {
  return cutCells(frame, frame.width, frame.height, 0, 0, isValid(frame), grid);
}

CandidateSet extractCandidatesInFrame(const PixelBuffer& area, int32_t width, int32_t height, int32_t x, int32_t y,
                                      const CaptureGrid& grid) {
  // The frame that would be built, or none where it could not be.
  const bool valid = width > 0 && height > 0 && static_cast<int64_t>(width) * height <= kMaxPicturePixels && isValid(area);
  return cutCells(area, width, height, x, y, valid, grid);
}

}  // namespace qelt
