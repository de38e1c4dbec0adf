#include "ui/panel/draw_win32.hpp"

#include <algorithm>

#include "state/app_state.hpp"
#include "ui/panel/geometry.hpp"

namespace qelt {

int fontHeight(double size) {
  return -roundPixel(std::min(app().zoomY, app().zoomX) * size * app().dpiScale);
}

HFONT createPanelFont(int height, bool semibold) {
  return CreateFontW(height, 0, 0, 0, semibold ? FW_SEMIBOLD : FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, L"Microsoft YaHei UI");
}

void DrawLabel(HDC dc, const std::wstring& text, const RECT& rect, double size, COLORREF colour, bool semibold,
               UINT format) {
  HFONT font = createPanelFont(fontHeight(size), semibold);
  HGDIOBJ old = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, colour);
  RECT r = rect;
  if ((format & DT_VCENTER) && !(format & DT_SINGLELINE)) {
    // Windows ignores DT_VCENTER on wrapped text: measure the lines at this
    // width and centre their block by hand.
    RECT measured = rect;
    const int height = DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &measured,
                                 (format & ~DT_VCENTER) | DT_CALCRECT);
    const int room = rect.bottom - rect.top;
    if (height > 0 && height < room) r.top += (room - height) / 2;
    format &= ~DT_VCENTER;
  }
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, format);
  SelectObject(dc, old);
  DeleteObject(font);
}

void DrawFrameRect(HDC dc, const RECT& rect, COLORREF colour, double width) {
  HPEN pen = CreatePen(PS_SOLID, roundPixel(std::min(app().zoomY, app().zoomX) * width * app().dpiScale), colour);
  HGDIOBJ oldPen = SelectObject(dc, pen);
  HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
  Rectangle(dc, rect.left, rect.top, rect.right, rect.bottom);
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  DeleteObject(pen);
}

void fillRect(HDC dc, const RECT& rect, COLORREF colour) {
  HBRUSH brush = CreateSolidBrush(colour);
  FillRect(dc, &rect, brush);
  DeleteObject(brush);
}

}  // namespace qelt
