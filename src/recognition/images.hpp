// The ways a picture enters the program: image bytes, an image file, a rectangle of the screen, and the
// program's own pictures.
// None of them raises; every failure gives the empty picture. On Windows they go through GDI+ and GDI
// (images_win32.cpp); other builds have a stand-in that reads uncompressed BMP only and cannot capture.
// The program's own pictures are decoded alike everywhere, without GDI+ (builtin_image.cpp).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "recognition/pixel_buffer.hpp"

namespace qelt {

// Screen coordinates; left and top inclusive, right and bottom exclusive.
struct ScreenRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

PixelBuffer decodeImageBytes(const void* bytes, size_t count);
// The program's own pictures (PNG or BMP), decoded without GDI+.
PixelBuffer decodeBuiltInImage(const void* bytes, size_t count);
PixelBuffer decodeImageFile(const std::wstring& path);
PixelBuffer captureScreenRect(const ScreenRect& rect);
// The same into a buffer the caller keeps: a copy of the same size every tick
// then reuses its memory. False, with `into` empty, when nothing was copied.
bool captureScreenRect(const ScreenRect& rect, PixelBuffer& into);

}  // namespace qelt
