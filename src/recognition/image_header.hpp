// The size an image file declares in its header (BMP, PNG, JPEG, GIF, TIFF), read without decoding, so
// that a picture over the size limits is refused before a decoder allocates it.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qelt {

struct DeclaredSize {
  bool known = false;  // false: another format, a damaged header, or one that goes on past the bytes given
  int64_t width = 0;
  int64_t height = 0;
};

// `bytes` holds the whole image or its beginning.
DeclaredSize declaredImageSize(const unsigned char* bytes, size_t count);

// False only when the header declares a size over the picture limits; what cannot be read is left to
// the decoder, whose picture is checked again.
bool declaredSizeAllowed(const DeclaredSize& size);

// How much of a file the header reading looks at: JPEG puts its size after the metadata segments.
inline constexpr size_t kImageHeaderProbeBytes = size_t{1} << 20;

}  // namespace qelt
