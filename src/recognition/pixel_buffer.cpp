#include "recognition/pixel_buffer.hpp"

#include <algorithm>

namespace qelt {

bool isValid(const PixelBuffer& picture) {
  return picture.width > 0 && picture.height > 0 &&
         picture.pixels.size() == static_cast<uint64_t>(picture.width) * static_cast<uint64_t>(picture.height);
}

bool pictureSizeAllowed(int64_t width, int64_t height) {
  return width >= 1 && width <= kMaxPictureSide && height >= 1 && height <= kMaxPictureSide &&
         width * height <= kMaxPicturePixels;
}

uint64_t pixelFingerprint(const PixelBuffer& picture) {
  uint64_t h = kFingerprintSeed;
  if (!isValid(picture)) return h;
  const int64_t w = picture.width;
  const int64_t ht = picture.height;
  for (int64_t i = 0; i < 32; ++i) {
    const int64_t y = std::min(ht - 1, ht * i / 32);
    const uint32_t* row = picture.pixels.data() + y * w;
    for (int64_t j = 0; j < 32; ++j) {
      const int64_t x = std::min(w - 1, w * j / 32);
      h = (h ^ (row[x] & 0x00F8F8F8u)) * 0x100000001B3ull;
    }
  }
  return h;
}

}  // namespace qelt
