// Each reader takes what its format's decoder takes as the picture's size: BMP's height may be negative
// (rows top first); JPEG's size stands in the first start-of-frame segment, after any number of other
// segments; GIF's is the logical screen, as GDI+ gives it; TIFF's is in the first directory.
#include "recognition/image_header.hpp"

#include <cstring>

#include "recognition/pixel_buffer.hpp"

namespace qelt {

namespace {

struct Bytes {
  const unsigned char* at;
  size_t count;

  bool has(size_t offset, size_t n) const { return offset <= count && n <= count - offset; }
  uint32_t le16(size_t o) const { return at[o] | at[o + 1] << 8; }
  uint32_t le32(size_t o) const { return le16(o) | le16(o + 2) << 16; }
  uint32_t be16(size_t o) const { return at[o] << 8 | at[o + 1]; }
  uint32_t be32(size_t o) const { return be16(o) << 16 | be16(o + 2); }
  bool startsWith(const char* magic, size_t n) const { return has(0, n) && std::memcmp(at, magic, n) == 0; }
};

DeclaredSize sized(int64_t width, int64_t height) {
  if (width <= 0 || height <= 0) return {};
  return {true, width, height};
}

DeclaredSize bmpSize(const Bytes& b) {
  if (!b.has(14, 4)) return {};
  const uint32_t header = b.le32(14);
  if (header == 12) return b.has(18, 4) ? sized(b.le16(18), b.le16(20)) : DeclaredSize{};
  if (header < 16 || header > 124 || !b.has(18, 8)) return {};
  const auto height = static_cast<int32_t>(b.le32(22));
  return sized(static_cast<int32_t>(b.le32(18)), height < 0 ? -static_cast<int64_t>(height) : height);
}

DeclaredSize pngSize(const Bytes& b) {
  if (!b.has(12, 12) || std::memcmp(b.at + 12, "IHDR", 4) != 0) return {};
  return sized(b.be32(16), b.be32(20));
}

bool isStartOfFrame(unsigned marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

DeclaredSize jpegSize(const Bytes& b) {
  size_t at = 2;
  for (;;) {
    if (!b.has(at, 2) || b.at[at] != 0xFF) return {};
    while (b.has(at + 1, 1) && b.at[at + 1] == 0xFF) ++at;  // fill bytes
    if (!b.has(at + 1, 1)) return {};
    const unsigned marker = b.at[at + 1];
    at += 2;
    if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) continue;  // no length
    if (marker == 0xD9 || marker == 0xDA || !b.has(at, 2)) return {};    // the image data before any frame
    const uint32_t length = b.be16(at);
    if (length < 2) return {};
    // Length, precision, then the number of lines and the samples per line. No lines means a later
    // segment says how many: left to the decoder.
    if (isStartOfFrame(marker)) return b.has(at, 7) ? sized(b.be16(at + 5), b.be16(at + 3)) : DeclaredSize{};
    at += length;
  }
}

DeclaredSize gifSize(const Bytes& b) { return b.has(6, 4) ? sized(b.le16(6), b.le16(8)) : DeclaredSize{}; }

DeclaredSize tiffSize(const Bytes& b) {
  const bool little = b.at[0] == 'I';
  const auto u16 = [&](size_t o) { return little ? b.le16(o) : b.be16(o); };
  const auto u32 = [&](size_t o) { return little ? b.le32(o) : b.be32(o); };
  const size_t directory = u32(4);
  if (!b.has(directory, 2)) return {};
  const uint32_t entries = u16(directory);
  int64_t width = 0, height = 0;
  for (uint32_t i = 0; i < entries; ++i) {
    const size_t e = directory + 2 + size_t{12} * i;
    if (!b.has(e, 12)) return {};
    const uint32_t tag = u16(e), type = u16(e + 2);
    if (tag != 256 && tag != 257) continue;
    if (u32(e + 4) != 1 || (type != 3 && type != 4)) return {};
    (tag == 256 ? width : height) = type == 3 ? u16(e + 8) : u32(e + 8);
  }
  return sized(width, height);
}

}  // namespace

DeclaredSize declaredImageSize(const unsigned char* bytes, size_t count) {
  if (bytes == nullptr) return {};
  const Bytes b{bytes, count};
  if (b.startsWith("BM", 2)) return bmpSize(b);
  if (b.startsWith("\x89PNG\r\n\x1a\n", 8)) return pngSize(b);
  if (b.startsWith("\xFF\xD8", 2)) return jpegSize(b);
  if (b.startsWith("GIF87a", 6) || b.startsWith("GIF89a", 6)) return gifSize(b);
  if ((b.startsWith("II*\0", 4) || b.startsWith("MM\0*", 4)) && b.has(4, 4)) return tiffSize(b);
  return {};
}

bool declaredSizeAllowed(const DeclaredSize& size) {
  return !size.known || pictureSizeAllowed(size.width, size.height);
}

}  // namespace qelt
