/*
 * Builds picture headers byte by byte in memory and checks which size declaredImageSize reads from
 * them and whether declaredSizeAllowed lets that size through. The small integer writers feed one
 * builder per format, and the builders feed a table of good, cut and misleading inputs. A second
 * test puts fixture files and written BMPs through the same two calls. A size that can't be read
 * counts as allowed, so only a size that was read can lead to a refusal. The cases pin the limits
 * from both sides: a side of 16384 passes and 16385 does not, 16384 x 3000 (49,152,000 pixels)
 * passes and 10000 x 5001 (50,010,000) does not.
 */
#include "recognition/image_header.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>

#include "pictures.hpp"

namespace qelt {
namespace {

// The value must fit in 16 bits, as the casts drop anything higher. The braces make a string of
// exactly two characters, zero bytes included. 30000 is 0x7530, so this gives 75 30 and le16 gives
// 30 75.
std::string be16(uint32_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }
std::string be32(uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }
std::string le16(uint32_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// File header and an info header of `headerSize` bytes (width and height as 32-bit fields), `tail` after.
std::string bmp(uint32_t headerSize, int32_t width, int32_t height, size_t tail = 0) {
  // Negative sizes go through the cast as two's complement: a height of -1080 is written as
  // 0xFFFFFBC8. The first 54 is the 14-byte file header plus a 40-byte info header.
  std::string s = "BM" + le32(54 + static_cast<uint32_t>(tail)) + le32(0) + le32(54) + le32(headerSize) +
                  le32(static_cast<uint32_t>(width)) + le32(static_cast<uint32_t>(height)) + le16(1) + le16(24);
  // Only 30 bytes are written so far; zeros fill the rest of the header, up to byte 54 for a
  // header size of 40 and 138 for 124. With a tail of 100 the 40-byte form comes to 154 bytes.
  s.resize(14 + headerSize, '\0');
  return s + std::string(tail, '\x7F');
}

// The old core header is 12 bytes long and holds 16-bit sizes, so the whole file is 14 + 12 = 26
// bytes.
std::string coreBmp(uint16_t width, uint16_t height) {
  return "BM" + le32(26) + le32(0) + le32(26) + le32(12) + le16(width) + le16(height) + le16(1) + le16(24);
}

// The chunk length 13 covers width, height and the five bytes after them, which need an explicit
// length because they contain zeros. The CRC field is just zero, so the cases hold only as long as
// the reader doesn't verify it. Width lies at bytes 16 to 19 and height at 20 to 23, so a cut at
// 22 splits the height.
std::string png(uint32_t width, uint32_t height, const char* firstChunk = "IHDR") {
  return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + firstChunk + be32(width) + be32(height) +
         std::string("\x08\x02\x00\x00\x00", 5) + be32(0);
}

// The length field of a JPEG segment counts its own two bytes but not the marker, hence the + 2. A
// body can therefore be at most 65533 bytes.
std::string segment(uint8_t marker, const std::string& body) {
  return std::string{'\xFF', static_cast<char>(marker)} + be16(static_cast<uint32_t>(body.size() + 2)) + body;
}

// JPEG stores the height before the width, after one byte of sample precision. Swapping the two
// would go unnoticed only in square cases.
std::string frame(uint8_t marker, uint32_t width, uint32_t height) {
  return segment(marker, "\x08" + be16(height) + be16(width) + std::string("\x03\x01\x11\x00", 4));
}

const std::string kSoi("\xFF\xD8", 2);
// The explicit length keeps the zero bytes; without it the string would end after JFIF.
const std::string kApp0 = segment(0xE0, std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14));
// 0xC4 lies among the frame markers 0xC0 to 0xCF but holds Huffman tables, so a reader that took
// the whole range as frames would find a false size here.
const std::string kTables = segment(0xDB, std::string(65, '\x01')) + segment(0xC4, std::string(30, '\x02'));

std::string gif(uint32_t width, uint32_t height, const char* version = "GIF89a") {
  return version + le16(width) + le16(height) + std::string("\xF0\x00\x00", 3);
}

// A little-endian TIFF whose first directory holds `entries` (tag, type, value), then more bytes.
std::string tiff(std::initializer_list<std::array<uint32_t, 3>> entries) {
  // The 8 is the offset of the first directory, right after this header. Each entry takes 12
  // bytes: tag, type, a count of 1, and four bytes of value.
  std::string s = std::string("II*\0", 4) + le32(8) + le16(static_cast<uint32_t>(entries.size()));
  // A short (type 3) fills the first two of the four value bytes and the rest is padding. The
  // entry {256, 3, 30000} ends in 30 75 00 00.
  for (const auto& [tag, type, value] : entries)
    s += le16(tag) + le16(type) + le32(1) + (type == 3 ? le16(value) + le16(0) : le32(value));
  // Zero as the offset of the next directory ends the chain.
  return s + le32(0);
}

// Here the place of a short matters: a width of 20000 is written 4E 20 00 00, and reading all four
// bytes as one number would give 0x4E200000. In little-endian order both readings agree.
std::string bigEndianTiff(uint32_t width, uint32_t height) {
  return std::string("MM\0*", 4) + be32(8) + be16(2) + be16(256) + be16(3) + be32(1) + be16(width) + be16(0) +
         be16(257) + be16(4) + be32(1) + be32(height) + be32(0);
}

TEST(DeclaredImageSize, HeadersOfEachFormat) {
  const std::string jpegBaseline = kSoi + kApp0 + kTables + frame(0xC0, 1920, 1080) + "\xFF\xDA";
  // Sizes are 64-bit because turning the lowest BMP height positive gives 2147483648, one more
  // than int32_t can hold. Rows with `known` false carry 0 x 0 as a filler that is not compared.
  const struct {
    const char* name;
    std::string bytes;
    bool known;
    int64_t width, height;
    bool allowed;
  } cases[] = {
      // BMP: the 154-byte file of a 30000 x 30000 claim; rows top first declare a negative height.
      {"BMP 30000 x 30000 in 154 bytes", bmp(40, 30000, 30000, 100), true, 30000, 30000, false},
      {"BMP bottom-up", bmp(40, 1920, 1080), true, 1920, 1080, true},
      {"BMP top-down", bmp(40, 1920, -1080), true, 1920, 1080, true},
      {"BMP top-down over the limit", bmp(40, 100, -16385), true, 100, 16385, false},
      {"BMP lowest height", bmp(40, 1, INT32_MIN), true, 1, 2147483648LL, false},
      {"BMP V5 header", bmp(124, 16384, 3000), true, 16384, 3000, true},
      {"BMP V4 header, one pixel too many", bmp(108, 10000, 5001), true, 10000, 5001, false},
      {"BMP core header", coreBmp(640, 480), true, 640, 480, true},
      {"BMP negative width", bmp(40, -5, 5), false, 0, 0, true},
      {"BMP zero height", bmp(40, 5, 0), false, 0, 0, true},
      {"BMP unknown header size", bmp(200, 30000, 30000), false, 0, 0, true},
      {"BMP cut in the header", bmp(40, 30000, 30000).substr(0, 24), false, 0, 0, true},
      // PNG.
      {"PNG 20000 x 20000", png(20000, 20000), true, 20000, 20000, false},
      {"PNG largest side", png(16384, 3000), true, 16384, 3000, true},
      {"PNG one column too many", png(16385, 1), true, 16385, 1, false},
      {"PNG 10000 x 5001", png(10000, 5001), true, 10000, 5001, false},
      {"PNG side over 2^31", png(0x80000000u, 1), true, 0x80000000LL, 1, false},
      {"PNG without IHDR first", png(20000, 20000, "CgBI"), false, 0, 0, true},
      {"PNG cut before the height", png(20000, 20000).substr(0, 22), false, 0, 0, true},
      // JPEG: the frame header after the metadata, tables and fill bytes; progressive and other frames.
      {"JPEG baseline after APP0 and tables", jpegBaseline, true, 1920, 1080, true},
      {"JPEG progressive", kSoi + kApp0 + frame(0xC2, 16384, 3000), true, 16384, 3000, true},
      {"JPEG progressive 30000 wide", kSoi + frame(0xC2, 30000, 100), true, 30000, 100, false},
      {"JPEG extended", kSoi + frame(0xC1, 20000, 20000), true, 20000, 20000, false},
      {"JPEG lossless", kSoi + frame(0xC3, 800, 600), true, 800, 600, true},
      {"JPEG arithmetic progressive", kSoi + frame(0xCA, 800, 600), true, 800, 600, true},
      {"JPEG big EXIF and a comment first",
       kSoi + segment(0xE1, "Exif" + std::string(65000, '\x55')) + segment(0xFE, "made here") + frame(0xC0, 64, 48),
       true, 64, 48, true},
      {"JPEG fill bytes and a restart marker",
       kSoi + "\xFF\xFF\xFF" + kApp0.substr(1) + "\xFF\xD0" + frame(0xC0, 64, 48), true, 64, 48, true},
      {"JPEG tables named like frames are skipped",
       kSoi + segment(0xC4, std::string(4, '\x01')) + segment(0xCC, "ab") + segment(0xC8, "cd") + frame(0xC0, 9, 7),
       true, 9, 7, true},
      {"JPEG height given later", kSoi + frame(0xC0, 640, 0), false, 0, 0, true},
      {"JPEG image data before any frame", kSoi + kApp0 + "\xFF\xDA" + frame(0xC0, 30000, 30000), false, 0, 0, true},
      {"JPEG end before any frame", kSoi + "\xFF\xD9" + frame(0xC0, 30000, 30000), false, 0, 0, true},
      {"JPEG frame beyond the bytes given", kSoi + segment(0xE1, std::string(100, 'x')).substr(0, 50), false, 0, 0,
       true},
      {"JPEG frame cut", (kSoi + frame(0xC0, 30000, 30000)).substr(0, 8), false, 0, 0, true},
      {"JPEG garbage between segments", kSoi + kApp0 + "garbage" + frame(0xC0, 30000, 30000), false, 0, 0, true},
      {"JPEG segment length below 2", kSoi + "\xFF\xE0" + be16(1) + frame(0xC0, 30000, 30000), false, 0, 0, true},
      // GIF: the logical screen.
      {"GIF89a 30000 x 30000", gif(30000, 30000), true, 30000, 30000, false},
      {"GIF87a", gif(640, 480, "GIF87a"), true, 640, 480, true},
      {"GIF largest side", gif(16384, 3000), true, 16384, 3000, true},
      {"GIF empty screen", gif(0, 0), false, 0, 0, true},
      {"GIF cut", gif(30000, 30000).substr(0, 8), false, 0, 0, true},
      // TIFF: the first directory's width and length, short or long.
      {"TIFF short and long", tiff({{256, 3, 30000}, {257, 4, 30000}, {258, 3, 8}}), true, 30000, 30000, false},
      {"TIFF within the limits", tiff({{254, 4, 0}, {256, 4, 1920}, {257, 3, 1080}}), true, 1920, 1080, true},
      {"TIFF big-endian", bigEndianTiff(20000, 20000), true, 20000, 20000, false},
      {"TIFF without a length", tiff({{256, 4, 30000}}), false, 0, 0, true},
      {"TIFF width as a rational", tiff({{256, 5, 30000}, {257, 4, 30000}}), false, 0, 0, true},
      {"TIFF directory beyond the bytes", std::string("II*\0", 4) + le32(4000), false, 0, 0, true},
      // Anything else.
      {"nothing", "", false, 0, 0, true},
      {"one byte", "B", false, 0, 0, true},
      {"text", "plain text, no picture at all", false, 0, 0, true},
      {"icon", std::string("\0\0\1\0\1\0\0\0", 8), false, 0, 0, true},
  };
  for (const auto& c : cases) {
    const DeclaredSize size =
        declaredImageSize(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size());
    EXPECT_EQ(size.known, c.known) << c.name;
    // For an unreadable header only the flag and the verdict below are checked, so what the size
    // fields then hold is left open.
    if (c.known) {
      EXPECT_EQ(size.width, c.width) << c.name;
      EXPECT_EQ(size.height, c.height) << c.name;
    }
    EXPECT_EQ(declaredSizeAllowed(size), c.allowed) << c.name;
  }
  // A null pointer must be noticed even when the length claims 100 bytes.
  EXPECT_FALSE(declaredImageSize(nullptr, 100).known);
}

std::string fileBytes(const char* name) {
  // Binary mode keeps Windows from translating line ends inside the picture. A missing file gives
  // an empty string, which then shows up as an unknown size under the file's name.
  std::ifstream in(std::filesystem::path(QELT_SOURCE_DIR) / "tests" / "recognition" / "fixtures" / name,
                   std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The fixtures the decoders read, as their writers made them.
TEST(DeclaredImageSize, PictureFiles) {
  const struct {
    const char* file;
    int64_t width, height;
    bool allowed;
  } cases[] = {
      {"six_rgba.png", 3, 2, true},
      {"quadrants.jpg", 32, 32, true},
      {"quadrants_progressive.jpg", 32, 32, true},
      {"quadrants.gif", 32, 32, true},
      {"big_16384x3000.png", 16384, 3000, true},
      {"wide_16385x1.png", 16385, 1, false},
      {"many_10000x5001.png", 10000, 5001, false},
  };
  for (const auto& c : cases) {
    const std::string bytes = fileBytes(c.file);
    const DeclaredSize size = declaredImageSize(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    EXPECT_TRUE(size.known) << c.file;
    EXPECT_EQ(size.width, c.width) << c.file;
    EXPECT_EQ(size.height, c.height) << c.file;
    EXPECT_EQ(declaredSizeAllowed(size), c.allowed) << c.file;
  }
  const PixelBuffer six{3, 2, std::vector<uint32_t>(6, 0xFF000000u)};
  // One file has its rows bottom-up and the other top-down; both must report a height of 2, not
  // -2.
  for (const std::string& written : {test::bmpFile(six, 24), test::bmpFile(six, 32, true)}) {
    const DeclaredSize size =
        declaredImageSize(reinterpret_cast<const unsigned char*>(written.data()), written.size());
    EXPECT_TRUE(size.known && size.width == 3 && size.height == 2);
  }
}

}  // namespace
}  // namespace qelt
