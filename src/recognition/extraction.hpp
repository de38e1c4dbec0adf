// Cuts the occupied candidate cells out of a picture of the game's client area. Heroes are not
// identified: an occupied cell shows a portrait, an empty one is dark.
#pragma once
#include <vector>

#include "recognition/capture_grid.hpp"
#include "recognition/pixel_buffer.hpp"

namespace qelt {

struct CandidateCell {
  int32_t slot = 0;      // 0-3 first candidate row, 4-7 second, left to right
  PixelBuffer picture;   // always valid
};

struct CandidateSet {
  std::vector<CandidateCell> cells;  // ascending slot, each at most once
  double elapsedMs = 0;
};

// Never fails: cells that do not fit the frame are skipped, an invalid frame gives no cells.
CandidateSet extractCandidates(const PixelBuffer& frame, const CaptureGrid& grid);

// The same cells as extractCandidates of a width x height frame of zero pixels with `area` placed
// at (x, y), without building that frame: on a 1920 x 1080 game that frame (8 MB, allocated and
// cleared on every recognition) cost far more than the cells cut from it.
CandidateSet extractCandidatesInFrame(const PixelBuffer& area, int32_t width, int32_t height, int32_t x, int32_t y,
                                      const CaptureGrid& grid);

// The occupancy test on one cut cell: enough bright samples and enough mean brightness in its
// inner two thirds.
bool cellLooksOccupied(const PixelBuffer& cell);

}  // namespace qelt
