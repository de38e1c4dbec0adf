// How a PixelBuffer is described to GDI for drawing with StretchDIBits or capturing into a DIB section,
// and a window's picture as the window renders it.
#pragma once
#include <windows.h>

#include "recognition/capture_grid.hpp"
#include "recognition/pixel_buffer.hpp"

namespace qelt {

// 32 bits per pixel, BI_RGB, top-down (negative height), no colour table.
BITMAPINFO pictureBitmapInfo(int32_t width, int32_t height);

// The part `area` (client coordinates) of a window's picture as the window
// itself renders it (PrintWindow), for a game the screen copy sees black; the
// empty picture when it cannot be had.
PixelBuffer printWindowArea(HWND window, const PixelRect& area);

}  // namespace qelt
