// Pictures as the program holds them: 32-bit 0xAARRGGBB pixels, top row first, and the fingerprint that
// notices when a picture changes.
#pragma once
#include <cstdint>
#include <vector>

namespace qelt {

// Bounds on what a decoded or captured picture may claim, so a hostile file cannot exhaust memory.
inline constexpr int32_t kMaxPictureSide = 16384;
inline constexpr int64_t kMaxPicturePixels = 50000000;

// A picture of this size is within those bounds (each side 1..kMaxPictureSide).
bool pictureSizeAllowed(int64_t width, int64_t height);

struct PixelBuffer {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint32_t> pixels;  // pixel (x, y) is pixels[y * width + x]
};

// width > 0, height > 0 and exactly width * height pixels; the empty buffer means no picture.
bool isValid(const PixelBuffer& picture);

inline constexpr uint64_t kFingerprintSeed = 0x14650FB0739D0383ull;

// A hash of 32 x 32 samples, blind to alpha and to the three low bits of each colour channel.
uint64_t pixelFingerprint(const PixelBuffer& picture);

}  // namespace qelt
