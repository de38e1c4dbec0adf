// PNG files from pixel buffers, with stb_image_write deflating through zlib.
#pragma once
#include <cstdint>
#include <string>

namespace qelt {

// The PNG bytes of width x height 0xAARRGGBB pixels, top row first, as RGB
// (alpha left out); empty when the size is not positive or memory runs out.
std::string encodePng(const uint32_t* pixels, int32_t width, int32_t height);

}  // namespace qelt
