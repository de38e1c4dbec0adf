// Paints the whole panel into a device context (the window's back buffer or
// the "--preview" picture).
#pragma once
#include <windows.h>

namespace qelt {

// Paints a client area of the given size.
void PaintPanel(HDC dc, int width, int height);

}  // namespace qelt
