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

// The fingerprint as the rule states it, computed independently of the picture's layout shortcuts.
uint64_t referenceFingerprint(const PixelBuffer& p) {
  uint64_t h = 0x14650FB0739D0383ull;
  for (int i = 0; i < 32; ++i) {
    int64_t y = std::min<int64_t>(p.height - 1, int64_t{p.height} * i / 32);
    for (int j = 0; j < 32; ++j) {
      int64_t x = std::min<int64_t>(p.width - 1, int64_t{p.width} * j / 32);
      h = (h ^ (p.pixels[y * p.width + x] & 0x00F8F8F8u)) * 0x100000001B3ull;
    }
  }
  return h;
}

TEST(PixelFingerprint, InvalidPicturesGiveTheSeed) {
  PixelBuffer broken = flatPicture(2, 2, 0xFFFFFFFFu);
  broken.pixels.resize(3);
  EXPECT_EQ(pixelFingerprint(PixelBuffer{}), 0x14650FB0739D0383ull);
  EXPECT_EQ(pixelFingerprint(broken), 0x14650FB0739D0383ull);
}

TEST(PixelFingerprint, FollowsTheSampleRule) {
  PixelBuffer varied = test::gameScreenshot(333, 71, {1, 6});
  const PixelBuffer pictures[] = {flatPicture(1, 1, 0xFF123456u), flatPicture(31, 1, 0x00ABCDEFu), varied,
                                  test::gameScreenshot(1920, 1080, {0, 2, 5})};
  for (const auto& p : pictures)
    EXPECT_EQ(pixelFingerprint(p), referenceFingerprint(p)) << p.width << "x" << p.height;

  // 1 x 1: the same pixel hashed 1024 times.
  uint64_t h = 0x14650FB0739D0383ull;
  for (int k = 0; k < 1024; ++k) h = (h ^ 0x00103050u) * 0x100000001B3ull;
  EXPECT_EQ(pixelFingerprint(flatPicture(1, 1, 0xFF173757u)), h);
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
