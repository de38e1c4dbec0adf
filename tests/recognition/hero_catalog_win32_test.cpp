// The built-in catalog and logo, as GDI+ decodes them, and damaged copies of the real blob through the loader
// start-up uses.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "data/embedded.hpp"
#include "recognition/hero_catalog.hpp"
#include "recognition/images.hpp"

namespace qelt {
namespace {

// The blob is copied into a string so that the tests below can search, cut and overwrite it.
std::string builtInBlob() {
  const auto blob = data::heroCatalogBlob();
  return std::string(reinterpret_cast<const char*>(blob.data()), blob.size());
}

HeroCatalog load(const std::string& blob) {
  const auto* first = reinterpret_cast<const unsigned char*>(blob.data());
  return loadHeroCatalog(first, first + blob.size());
}

TEST(BuiltInCatalog, EveryEntryDecodes) {
  const HeroCatalog catalog = load(builtInBlob());
  // Stops here on a wrong count, because front() on an empty catalog would be undefined.
  ASSERT_EQ(catalog.size(), 26u);
  EXPECT_EQ(catalog.front().key, L"Hpal");
  for (const auto& e : catalog) {
    EXPECT_EQ(e.portrait.width, 64) << e.key.size();
    EXPECT_EQ(e.portrait.height, 64);
    EXPECT_EQ(e.portrait.pixels[0] >> 24, 0xFFu) << "portraits are opaque";
  }
  ASSERT_NE(findEntry(catalog, L"anchor_reroll"), nullptr);
  ASSERT_NE(findEntry(catalog, L"anchor_skin"), nullptr);
  const PixelBuffer* paladin = catalogPortraitFor(catalog, L"Hpal");
  ASSERT_NE(paladin, nullptr);
  // Addresses are compared, not pixels: Harf must lead to the very portrait Hpal gets, and Hamg to
  // the one stored in its own entry.
  EXPECT_EQ(catalogPortraitFor(catalog, L"Harf"), paladin);
  EXPECT_EQ(catalogPortraitFor(catalog, L"Hamg"), &findEntry(catalog, L"Hamg")->portrait);
}

// The panel decodes its own pictures without GDI+; they must come out as GDI+ gives them.
TEST(BuiltInCatalog, OwnPicturesDecodeAsGdiplusDecodesThem) {
  const auto png = data::panelLogoPng();
  const PixelBuffer logo = decodeBuiltInImage(png.data(), png.size());
  ASSERT_TRUE(isValid(logo));
  EXPECT_EQ(logo.width, 475);
  EXPECT_EQ(logo.height, 190);
  EXPECT_EQ(logo.pixels[0] >> 24, 0u) << "transparent corner";
  // Row 95, column 237 is the centre: 190 / 2 = 95 and 475 / 2 = 237.
  EXPECT_EQ(logo.pixels[95 * 475 + 237] >> 24, 0xFFu) << "opaque middle";
  // A plain comparison keeps a failure from printing the 90,250 pixels of each side.
  EXPECT_TRUE(logo.pixels == decodeImageBytes(png.data(), png.size()).pixels) << "the logo";

  // Every portrait of the catalog, against GDI+'s decoding of its PNG in the blob.
  const std::string blob = builtInBlob();
  const HeroCatalog catalog = load(blob);
  size_t at = 0;
  for (const HeroEntry& e : catalog) {
    // The walk relies on the pictures lying in the blob in catalog order, one for each entry. If
    // no signature is left, `at` becomes npos, the search for IEND fails too, and the assertion
    // below stops the test.
    at = blob.find("\x89PNG", at);
    const size_t end = blob.find("IEND", at);
    ASSERT_NE(end, std::string::npos);
    // A PNG ends with the four letters IEND and a four-byte CRC, hence the 8 past the place found.
    const PixelBuffer gdiplus = decodeImageBytes(blob.data() + at, end + 8 - at);
    EXPECT_TRUE(e.portrait.width == gdiplus.width && e.portrait.pixels == gdiplus.pixels)
        << ::testing::PrintToString(e.key);
    at = end;
  }
}

// Damaged copies of the real blob, as a broken build or a bad patch would leave it.
TEST(BuiltInCatalog, DamagedCopies) {
  const std::string blob = builtInBlob();
  const uint32_t firstKeyLength = 4;
  // Header (8), fixed part of the entry (20), key (4), then two names counted in bytes: 9 and 16
  // in UTF-8, which puts the image at 57. The key starts at 28, so the 30-byte cut below leaves
  // half of it.
  const size_t firstImage = 8 + 20 + firstKeyLength + std::strlen("圣骑士") + std::strlen("Paladin / 圣骑");
  ASSERT_EQ(blob.compare(firstImage, 4, "\x89PNG"), 0);
  // Overwrites without changing the length, so later offsets stay valid.
  auto with = [&](size_t at, const std::string& bytes) {
    std::string b = blob;
    b.replace(at, bytes.size(), bytes);
    return b;
  };
  std::string allBroken = blob;
  // Spoiling one letter of each signature leaves all lengths intact, so the bounds still hold and
  // only the decoding fails.
  for (size_t at = allBroken.find("\x89PNG"); at != std::string::npos; at = allBroken.find("\x89PNG", at + 1))
    allBroken[at + 1] = 'X';
  const struct {
    const char* name;
    std::string blob;
    const char* outcome;  // a failure message, or "25 entries"
  } cases[] = {
      {"first 7 bytes", blob.substr(0, 7), "invalid catalog"},
      {"magic overwritten", with(0, "ZQR0"), "invalid catalog"},
      {"count zeroed", with(4, std::string(4, '\0')), "empty catalog"},
      {"header only", blob.substr(0, 8), "catalog bounds"},
      {"cut inside the first key", blob.substr(0, 30), "catalog bounds"},
      {"cut inside the first image", blob.substr(0, firstImage + 100), "catalog PNG bounds"},
      {"cut one byte short", blob.substr(0, blob.size() - 1), "catalog PNG bounds"},
      {"first image damaged", with(firstImage + 1, "X"), "25 entries"},
      {"every image damaged", allBroken, "empty catalog"},
  };
  // One bad picture costs only its own entry (26 becomes 25), while broken bounds or a catalog
  // left with no entry must throw.
  for (const auto& c : cases) {
    std::string outcome;
    try {
      outcome = std::to_string(load(c.blob).size()) + " entries";
    } catch (const std::runtime_error& e) {
      outcome = e.what();
    }
    EXPECT_EQ(outcome, c.outcome) << c.name;
  }
}

}  // namespace
}  // namespace qelt
