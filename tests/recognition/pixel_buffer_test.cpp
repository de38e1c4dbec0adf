#include "recognition/pixel_buffer.hpp"

#include <gtest/gtest.h>

#include "pictures.hpp"

namespace qelt {
namespace {

using test::flatPicture;

TEST(PixelBuffer, Validity) {
  PixelBuffer shortOne = flatPicture(4, 3, 0);
  shortOne.pixels.pop_back();
  PixelBuffer negative;
  negative.width = -2;
  negative.height = -3;
  negative.pixels.resize(6);
  const struct {
    const char* name;
    PixelBuffer picture;
    bool valid;
  } cases[] = {
      {"empty", PixelBuffer{}, false},
      {"1x1", flatPicture(1, 1, 0), true},
      {"4x3", flatPicture(4, 3, 0xFF102030u), true},
      {"one pixel short", shortOne, false},
      {"zero width", PixelBuffer{0, 3, {}}, false},
      {"negative sides with a matching count", negative, false},
  };
  for (const auto& c : cases) EXPECT_EQ(isValid(c.picture), c.valid) << c.name;
}

// A picture whose every pixel says where it is, above the three low bits of each channel: red the column
// and green the row modulo 32, blue the 32-pixel block. Sampling any other pixel changes the fingerprint.
PixelBuffer positionCoded(int32_t width, int32_t height) {
  PixelBuffer p = flatPicture(width, height, 0);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      p.pixels[size_t(y) * width + x] = 0xFF000000u | uint32_t(x & 31) << 19 | uint32_t(y & 31) << 11 |
                                        uint32_t(((x >> 5) + 7 * (y >> 5)) & 31) << 3;
  return p;
}

TEST(PixelFingerprint, InvalidPicturesGiveTheSeed) {
  PixelBuffer broken = flatPicture(2, 2, 0xFFFFFFFFu);
  broken.pixels.resize(3);
  EXPECT_EQ(pixelFingerprint(PixelBuffer{}), 0x14650FB0739D0383ull);
  EXPECT_EQ(pixelFingerprint(broken), 0x14650FB0739D0383ull);
}

TEST(PixelFingerprint, FollowsTheSampleRule) {
  // Known answers: the rule (32 x 32 samples at min(side - 1, side * k / 32), masked with 0x00F8F8F8, each
  // folded in as h = (h ^ p) * 0x100000001B3 from 0x14650FB0739D0383) worked outside the program.
  const struct {
    const char* name;
    PixelBuffer picture;
    uint64_t fingerprint;
  } cases[] = {
      // 1 x 1: the same pixel, 0x00103050 once masked, hashed 1024 times.
      {"1x1", flatPicture(1, 1, 0xFF123456u), 0x110A173DA569F383ull},
      {"1x1 differing in the masked bits only", flatPicture(1, 1, 0xFF173757u), 0x110A173DA569F383ull},
      {"31x1 flat", flatPicture(31, 1, 0x00ABCDEFu), 0xAD214D0D60E3B383ull},
      // Smaller than the grid: columns 0 0 0 0 0 0 0 1 ... and rows 0 ... 1 ... 2, each sample repeated.
      {"5x3 coded", positionCoded(5, 3), 0xF0E3CFF25C1CD383ull},
      {"333x71 coded", positionCoded(333, 71), 0x35F30171C9289863ull},
      {"1920x1080 coded", positionCoded(1920, 1080), 0x54EF1995BB1E0C83ull},
  };
  for (const auto& c : cases) EXPECT_EQ(pixelFingerprint(c.picture), c.fingerprint) << c.name;
}

TEST(PixelFingerprint, BlindToAlphaAndLowBitsOnly) {
  const PixelBuffer base = test::gameScreenshot(640, 480, {0, 3});
  PixelBuffer noisy = base;
  for (size_t i = 0; i < noisy.pixels.size(); ++i) noisy.pixels[i] ^= (i % 2 ? 0x07050300u : 0xFF000607u);
  EXPECT_EQ(pixelFingerprint(noisy), pixelFingerprint(base));

  PixelBuffer changed = base;
  changed.pixels[0] ^= 0x00000008u;  // (0, 0) is always sampled
  EXPECT_NE(pixelFingerprint(changed), pixelFingerprint(base));

  PixelBuffer unsampled = base;
  unsampled.pixels[1] ^= 0x00FFFFFFu;  // 640 / 32 = 20: column 1 is never sampled
  EXPECT_EQ(pixelFingerprint(unsampled), pixelFingerprint(base));
}

}  // namespace
}  // namespace qelt
