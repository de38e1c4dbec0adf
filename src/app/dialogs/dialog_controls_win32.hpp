// What the panel's dialogs share: design units at the current DPI, the dialog
// font, and child controls placed at design rectangles in that font.
#pragma once
#include <windows.h>

namespace qelt {

int dialogPixels(double designUnits);
HFONT createDialogFont();
HWND addDialogControl(HWND dialog, HFONT font, DWORD exStyle, const wchar_t* className, const wchar_t* text,
                      DWORD style, int id, int x, int y, int w, int h);

}  // namespace qelt
