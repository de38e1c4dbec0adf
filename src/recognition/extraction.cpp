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

CandidateSet extractCandidates(const PixelBuffer& frame, const CaptureGrid& grid) {
  const auto start = std::chrono::steady_clock::now();
  CandidateSet set;
  const bool valid = isValid(frame);
  for (int i = 0; i < 8; ++i) {
    const PixelRect r = cellRect(grid, frame.width, frame.height, i);
    const int32_t w = r.right - r.left;
    const int32_t h = r.bottom - r.top;
    if (!valid || r.left < 0 || r.top < 0 || w <= 0 || h <= 0 || r.left + w > frame.width ||
        r.top + h > frame.height)
      continue;
    PixelBuffer picture;
    picture.width = w;
    picture.height = h;
    picture.pixels.resize(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y) {
      const uint32_t* from = frame.pixels.data() + static_cast<size_t>(r.top + y) * frame.width + r.left;
      std::copy(from, from + w, picture.pixels.data() + static_cast<size_t>(y) * w);
    }
    if (cellLooksOccupied(picture)) set.cells.push_back({i, std::move(picture)});
  }
  const auto end = std::chrono::steady_clock::now();
  set.elapsedMs = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count()) /
                  1000000.0;
  return set;
}

}  // namespace qelt
