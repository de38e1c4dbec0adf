// The program's own pictures are decoded here, not by GDI+: under GDI+ their
// first decode loads the imaging codecs (and, under Wine, the COM beneath
// them), which then stay resident for the life of a program that may never
// open another picture. The formats are the two the program ships, so the
// decoder is built for those alone.
#include <new>

#include "recognition/image_header.hpp"
#include "recognition/images.hpp"

#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_NO_FAILURE_STRINGS
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

namespace qelt {

PixelBuffer decodeBuiltInImage(const void* bytes, size_t count) {
  if (bytes == nullptr || count == 0 || count > static_cast<size_t>(INT32_MAX)) return {};
  const auto* first = static_cast<const unsigned char*>(bytes);
  if (!declaredSizeAllowed(declaredImageSize(first, count))) return {};
  int width = 0, height = 0, channels = 0;
  stbi_uc* rgba = stbi_load_from_memory(first, static_cast<int>(count), &width, &height, &channels, 4);
  if (rgba == nullptr) return {};
  PixelBuffer out;
  if (pictureSizeAllowed(width, height)) {
    try {
      out.pixels.resize(static_cast<size_t>(width) * height);
      // Straight ARGB in a 32-bit word, as the rest of the program holds pictures.
      for (size_t i = 0; i < out.pixels.size(); ++i) {
        const stbi_uc* p = rgba + i * 4;
        out.pixels[i] = (uint32_t{p[3]} << 24) | (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
      }
      out.width = width;
      out.height = height;
    } catch (const std::bad_alloc&) {
      out = PixelBuffer{};
    }
  }
  stbi_image_free(rgba);
  return out;
}

}  // namespace qelt
