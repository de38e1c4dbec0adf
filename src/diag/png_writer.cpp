/*
 * Packs 32-bit pixels into three-byte RGB rows and hands them to stb_image_write, whose output
 * callback appends the encoded bytes to a string. The deflate hook must be defined before the stb
 * header is included, because stb's implementation is compiled right here and picks the macro up.
 */
#include "diag/png_writer.hpp"

#include <cstdlib>
#include <new>
#include <vector>

#include <zlib.h>

namespace {

// stb's own deflate is a small one; zlib is linked anyway and compresses better.
unsigned char* deflateWithZlib(unsigned char* data, int length, int* outLength, int) {
  uLongf size = compressBound(static_cast<uLong>(length));
  auto* out = static_cast<unsigned char*>(std::malloc(size));
  // compress2 reads size as the room available and leaves the compressed length in it. The buffer
  // is malloc'ed because stb releases it with free by default.
  if (!out || compress2(out, &size, data, static_cast<uLong>(length), Z_BEST_COMPRESSION) != Z_OK) {
    std::free(out);
    return nullptr;
  }
  *outLength = static_cast<int>(size);
  return out;
}

}  // namespace

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#define STBIW_ZLIB_COMPRESS deflateWithZlib
#include <stb/stb_image_write.h>

namespace qelt {
namespace {

void appendBytes(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

}  // namespace

std::string encodePng(const uint32_t* pixels, int32_t width, int32_t height) {
  // With sides of at most 16384, the RGB size peaks at 16384 * 16384 * 3 = 805306368 bytes, which
  // still fits an int.
  if (!pixels || width <= 0 || height <= 0 || width > (1 << 14) || height > (1 << 14)) return {};
  std::string png;
  try {
    std::vector<unsigned char> rgb(static_cast<size_t>(width) * height * 3);
    for (size_t i = 0, n = static_cast<size_t>(width) * height; i < n; ++i) {
      rgb[3 * i] = static_cast<unsigned char>(pixels[i] >> 16);
      rgb[3 * i + 1] = static_cast<unsigned char>(pixels[i] >> 8);
      rgb[3 * i + 2] = static_cast<unsigned char>(pixels[i]);
    }
    if (!stbi_write_png_to_func(appendBytes, &png, width, height, 3, rgb.data(), width * 3)) return {};
  } catch (const std::bad_alloc&) {
    return {};
  }
  return png;
}

}  // namespace qelt
