// Pictures for recognition tests: flat and patterned buffers, game-like screenshots, BMP files.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "recognition/capture_grid.hpp"
#include "recognition/pixel_buffer.hpp"

namespace qelt::test {

inline PixelBuffer flatPicture(int32_t width, int32_t height, uint32_t argb) {
  PixelBuffer p;
  p.width = width;
  p.height = height;
  p.pixels.assign(static_cast<size_t>(width) * height, argb);
  return p;
}

inline void fillRect(PixelBuffer& p, PixelRect r, uint32_t argb) {
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x) p.pixels[static_cast<size_t>(y) * p.width + x] = argb;
}

// Busy, mid-bright content where no two neighbouring samples look alike, as a game scene would.
inline uint32_t sceneColour(int32_t x, int32_t y) {
  const uint32_t v = static_cast<uint32_t>(x * 37 + y * 11) * 2654435761u;
  return 0xFF000000u | (((v >> 8) & 0xFF) << 16) | ((v >> 16) & 0x7F) << 8 | ((v >> 24) & 0xFF);
}

// A portrait-like fill: bright, varied.
inline uint32_t portraitColour(int32_t x, int32_t y) {
  return 0xFF000000u | (static_cast<uint32_t>(120 + (x * 7) % 120) << 16) |
         (static_cast<uint32_t>(90 + (y * 5) % 120) << 8) | 160u;
}

// A client area of width x height at the default grid: busy scene everywhere, candidate cells in
// `occupied` show a portrait, the other candidate cells are black, and `bandRows` rows of one flat
// colour sit on top (a window frame captured with the game).
inline PixelBuffer gameScreenshot(int32_t width, int32_t height, const std::vector<int>& occupied,
                                  int32_t bandRows = 0, uint32_t bandColour = 0xFF3C5A78u) {
  PixelBuffer p;
  p.width = width;
  p.height = height + bandRows;
  p.pixels.resize(static_cast<size_t>(width) * p.height);
  for (int32_t y = 0; y < p.height; ++y)
    for (int32_t x = 0; x < width; ++x)
      p.pixels[static_cast<size_t>(y) * width + x] = y < bandRows ? bandColour : sceneColour(x, y);
  const CaptureGrid grid;
  for (int cell = 0; cell < 8; ++cell) {
    PixelRect r = cellRect(grid, width, height, cell);
    r.top += bandRows;
    r.bottom += bandRows;
    r.right = std::min(r.right, width);
    r.bottom = std::min(r.bottom, p.height);
    bool on = false;
    for (int o : occupied) on = on || o == cell;
    for (int32_t y = r.top; y < r.bottom; ++y)
      for (int32_t x = r.left; x < r.right; ++x)
        p.pixels[static_cast<size_t>(y) * width + x] = on ? portraitColour(x, y) : 0xFF000000u;
  }
  return p;
}

// A width x height picture of zero pixels with `area` placed at (x, y): the frame the capture step's
// extraction stands for, built the slow way as the reference.
inline PixelBuffer placeInFrame(const PixelBuffer& area, int32_t width, int32_t height, int32_t x, int32_t y) {
  PixelBuffer frame;
  if (width <= 0 || height <= 0 || static_cast<int64_t>(width) * height > kMaxPicturePixels || !isValid(area)) {
    return frame;
  }
  frame.width = width;
  frame.height = height;
  frame.pixels.assign(static_cast<size_t>(width) * height, 0);
  const int32_t x0 = std::max(x, 0), y0 = std::max(y, 0);
  const int32_t x1 = std::min(x + area.width, width), y1 = std::min(y + area.height, height);
  for (int32_t row = y0; row < y1; ++row) {
    const uint32_t* from = &area.pixels[static_cast<size_t>(row - y) * area.width + (x0 - x)];
    std::copy(from, from + std::max(x1 - x0, 0), &frame.pixels[static_cast<size_t>(row) * width + x0]);
  }
  return frame;
}

inline void putU16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
inline void putU32(std::string& s, uint32_t v) {
  putU16(s, v & 0xFFFF);
  putU16(s, v >> 16);
}

// An uncompressed BMP file of the picture, 24 or 32 bits, bottom-up unless topDown.
inline std::string bmpFile(const PixelBuffer& p, int bits = 24, bool topDown = false) {
  const uint32_t stride = (static_cast<uint32_t>(p.width) * bits + 31) / 32 * 4;
  const uint32_t imageBytes = stride * static_cast<uint32_t>(p.height);
  std::string s = "BM";
  putU32(s, 54 + imageBytes);
  putU32(s, 0);
  putU32(s, 54);
  putU32(s, 40);
  putU32(s, static_cast<uint32_t>(p.width));
  putU32(s, static_cast<uint32_t>(topDown ? -p.height : p.height));
  putU16(s, 1);
  putU16(s, static_cast<uint32_t>(bits));
  putU32(s, 0);
  putU32(s, imageBytes);
  putU32(s, 2835);
  putU32(s, 2835);
  putU32(s, 0);
  putU32(s, 0);
  for (int32_t row = 0; row < p.height; ++row) {
    const int32_t y = topDown ? row : p.height - 1 - row;
    std::string line;
    for (int32_t x = 0; x < p.width; ++x) {
      const uint32_t v = p.pixels[static_cast<size_t>(y) * p.width + x];
      line += static_cast<char>(v & 0xFF);
      line += static_cast<char>((v >> 8) & 0xFF);
      line += static_cast<char>((v >> 16) & 0xFF);
      if (bits == 32) line += static_cast<char>(v >> 24);
    }
    line.resize(stride, '\0');
    s += line;
  }
  return s;
}

}  // namespace qelt::test
