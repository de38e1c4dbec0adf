#include "recognition/game_capture.hpp"

#include <algorithm>
#include <cmath>
#include <cwctype>

namespace qelt {

bool isGameTitle(const std::wstring& title) {
  std::wstring lower = title;
  for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return lower.find(L"warcraft iii") != std::wstring::npos || lower.find(L"魔兽争霸 iii") != std::wstring::npos ||
         lower == L"warcraft";
}

bool isGameWindowSize(bool minimised, int32_t clientWidth, int32_t clientHeight) {
  return minimised || (clientWidth >= 400 && clientHeight >= 300);
}

ScreenPoint dockPosition(int32_t clientX, int32_t clientY, double dpiScale) {
  return {clientX + static_cast<int32_t>(std::lround(20 * dpiScale)),
          clientY + static_cast<int32_t>(std::lround(60 * dpiScale))};
}

PixelRect candidateArea(const CaptureGrid& grid, int32_t width, int32_t height) {
  const PixelRect first = cellRect(grid, width, height, 0);
  const PixelRect last = cellRect(grid, width, height, 11);
  const int32_t mx = static_cast<int32_t>(0.008 * width);
  const int32_t my = static_cast<int32_t>(0.008 * height);
  PixelRect area;
  area.left = std::min(first.left, last.left) - mx;
  area.top = std::min(first.top, last.top) - my;
  area.right = std::min(std::max(first.right, last.right) + mx, width);
  area.bottom = std::min(std::max(first.bottom, last.bottom) + my, height);
  return area;
}

bool areaInsideClient(const PixelRect& a, int32_t width, int32_t height) {
  return a.left >= 0 && a.top >= 0 && a.right <= width && a.bottom <= height && a.left < a.right && a.top < a.bottom;
}

bool intersects(const PixelRect& a, const PixelRect& b) {
  return std::max(a.left, b.left) < std::min(a.right, b.right) && std::max(a.top, b.top) < std::min(a.bottom, b.bottom);
}

bool pictureSettled(SettleState& s, uint64_t fingerprint, bool forced) {
  if (fingerprint == s.lastFingerprint) {
    const int32_t n = s.repeatCount;
    s.repeatCount = n + 1;
    return forced || n == 0 || (n + 1) % 20 == 0;
  }
  s.lastFingerprint = fingerprint;
  s.repeatCount = 0;
  return forced;
}

PixelBuffer placeInFrame(const PixelBuffer& area, int32_t width, int32_t height, int32_t x, int32_t y) {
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

void restoreUnderCueFrame(PixelBuffer& area, const PixelBuffer& clean, const PixelRect& f, int32_t pad) {
  if (!isValid(area)) return;
  const bool fits = clean.width == area.width && clean.height == area.height && isValid(clean);
  const int32_t top = std::max(f.top, 0), bottom = std::min(f.bottom, area.height);
  const int32_t left = std::max(f.left, 0), right = std::min(f.right, area.width);
  for (int32_t y = top; y < bottom; ++y) {
    const bool band = y < f.top + pad || y >= f.bottom - pad;
    for (int32_t x = left; x < right; ++x) {
      const size_t i = static_cast<size_t>(y) * area.width + x;
      if (band || x < f.left + pad || x >= f.right - pad) area.pixels[i] = fits ? clean.pixels[i] : 0;
    }
  }
}

int cueCell(int target) {
  if (target >= 0 && target <= 7) return target;
  if (target == kTargetRandom) return 8;
  if (target == kTargetReroll) return 9;
  if (target == kTargetSkin) return 10;
  return -1;
}

int32_t cuePad(double dpiScale) { return static_cast<int32_t>(std::lround(7 * dpiScale)); }
int32_t cuePenWidth(double dpiScale) { return static_cast<int32_t>(std::lround(3 * dpiScale)); }

uint32_t cuePenColour(int target, int phase) {
  const int p = ((phase % 8) + 8) % 8;
  const uint32_t a = static_cast<uint32_t>(p < 4 ? 255 - 28 * p : 28 * p + 31);
  const auto rgb = [](uint32_t r, uint32_t g, uint32_t b) { return r | (g << 8) | (b << 16); };
  if (target >= 0 && target <= 7) return rgb(55, a, 90);
  return rgb(a, 3 * a / 4, 45);
}

}  // namespace qelt
