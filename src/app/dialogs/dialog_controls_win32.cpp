/*
 * Scales design units by the application's dpiScale, creates child controls in a shared font and
 * puts the keyboard focus back when a window is reactivated. The caller creates the font once,
 * passes it to each control and must delete it itself.
 */
#include "app/dialogs/dialog_controls_win32.hpp"

#include "state/app_state.hpp"
#include "ui/panel/geometry.hpp"

namespace qelt {

int dialogPixels(double designUnits) { return roundPixel(designUnits * app().dpiScale); }

HFONT createDialogFont() {
  // A negative height selects character height: at dpiScale 1.5, 14 units give -21.
  return CreateFontW(-dialogPixels(14), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Microsoft YaHei UI");
}

HWND addDialogControl(HWND dialog, HFONT font, DWORD exStyle, const wchar_t* className, const wchar_t* text,
                      DWORD style, int id, int x, int y, int w, int h) {
  HWND control = CreateWindowExW(exStyle, className, text, WS_CHILD | WS_VISIBLE | style, dialogPixels(x),
                                 dialogPixels(y), dialogPixels(w), dialogPixels(h), dialog,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), app().instance, nullptr);
  // WM_SETFONT hands over no ownership, so the font must outlive the control.
  if (control) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return control;
}

void keepDialogFocus(HWND dialog, WPARAM wParam, HWND& lastFocus, HWND first) {
  if (LOWORD(wParam) == WA_INACTIVE) {
    HWND focus = GetFocus();
    // Focus already gone elsewhere leaves the earlier memory intact.
    if (focus && IsChild(dialog, focus)) lastFocus = focus;
  } else {
    SetFocus(lastFocus && IsWindow(lastFocus) ? lastFocus : first);
  }
}

}  // namespace qelt
