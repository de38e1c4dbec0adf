// How a PixelBuffer is described to GDI for drawing with StretchDIBits or capturing into a DIB section.
#pragma once
#include <windows.h>

#include "recognition/pixel_buffer.hpp"

namespace qelt {

// 32 bits per pixel, BI_RGB, top-down (negative height), no colour table.
BITMAPINFO pictureBitmapInfo(int32_t width, int32_t height);

}  // namespace qelt
