// What the panel's dialogs share: design units at the current DPI, the dialog
// font, child controls placed at design rectangles in that font, and the
// focus kept across deactivation.
#pragma once
#include <windows.h>

namespace qelt {

int dialogPixels(double designUnits);
HFONT createDialogFont();
HWND addDialogControl(HWND dialog, HFONT font, DWORD exStyle, const wchar_t* className, const wchar_t* text,
                      DWORD style, int id, int x, int y, int w, int h);

// WM_ACTIVATE of a dialog that is a plain window: what the dialog manager does
// for real dialogs. Leaving, the control with the focus is remembered in
// `lastFocus`; coming back, it gets the focus again (`first` when none was
// remembered), where the default handling would give it to the window itself
// and typing or pasting would go nowhere.
void keepDialogFocus(HWND dialog, WPARAM wParam, HWND& lastFocus, HWND first);

}  // namespace qelt
