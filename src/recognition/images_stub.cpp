// Stand-in for GDI+ and GDI where Windows is absent (native tests, fuzzing): it decodes uncompressed
// 24- and 32-bit BMP, which is enough to drive the catalog loader and the headless run with real pixels,
// and it has no screen to capture. The size limits are those of the Windows decoder.
#include <cstring>

#include "platform/platform.hpp"
#include "recognition/images.hpp"

namespace qelt {

namespace {

uint32_t readU32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24); }
uint16_t readU16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

PixelBuffer decodeImageBytes(const void* bytes, size_t count) {
  const auto* b = static_cast<const unsigned char*>(bytes);
  if (b == nullptr || count < 54 || b[0] != 'B' || b[1] != 'M') return {};
  const uint32_t dataOffset = readU32(b + 10);
  const uint32_t headerSize = readU32(b + 14);
  const auto width = static_cast<int32_t>(readU32(b + 18));
  const auto rawHeight = static_cast<int32_t>(readU32(b + 22));
  const uint16_t bits = readU16(b + 28);
  const uint32_t compression = readU32(b + 30);
  if (headerSize < 40 || (bits != 24 && bits != 32) || compression != 0) return {};
  const bool topDown = rawHeight < 0;
  const int64_t height = topDown ? -static_cast<int64_t>(rawHeight) : rawHeight;
  if (!pictureSizeAllowed(width, height)) return {};
  const uint64_t stride = (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
  if (dataOffset > count || stride * static_cast<uint64_t>(height) > count - dataOffset) return {};
  PixelBuffer out;
  out.width = width;
  out.height = static_cast<int32_t>(height);
  out.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
  const size_t step = bits / 8;
  for (int64_t y = 0; y < height; ++y) {
    const unsigned char* row = b + dataOffset + stride * static_cast<uint64_t>(topDown ? y : height - 1 - y);
    uint32_t* target = out.pixels.data() + y * width;
    for (int32_t x = 0; x < width; ++x) {
      const unsigned char* p = row + x * step;
      // Alpha is opaque for both depths, as GDI+ reads a plain 32-bit BMP.
      target[x] = 0xFF000000u | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
    }
  }
  return out;
}

PixelBuffer decodeImageFile(const std::wstring& path) {
  std::string bytes;
  const size_t limit = static_cast<size_t>(kMaxPicturePixels) * 4 + 65536;
  if (!platform::readWholeFile(path, 1 << 20, limit, bytes)) return {};
  return decodeImageBytes(bytes.data(), bytes.size());
}

PixelBuffer captureScreenRect(const ScreenRect&) { return {}; }
bool captureScreenRect(const ScreenRect&, PixelBuffer& into) {
  into = PixelBuffer{};
  return false;
}

}  // namespace qelt
