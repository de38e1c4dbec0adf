#include "ui/panel/draw_win32.hpp"

#include <algorithm>
#include <map>
#include <utility>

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

namespace {
// Fonts by (height, weight): a paint draws some seventy labels in a handful
// of sizes. A zoom drag makes new sizes, so the cache is emptied when it
// grows; no cached font stays selected after a label is drawn.
HFONT cachedFont(int height, bool semibold) {
  static std::map<std::pair<int, bool>, HFONT> fonts;
  const auto key = std::make_pair(height, semibold);
  if (auto it = fonts.find(key); it != fonts.end()) return it->second;
  if (fonts.size() >= 32) {
    for (auto& entry : fonts) DeleteObject(entry.second);
    fonts.clear();
  }
  HFONT font = createPanelFont(height, semibold);
  if (font) fonts.emplace(key, font);
  return font;
}
}  // namespace

void DrawLabel(HDC dc, const std::wstring& text, const RECT& rect, double size, COLORREF colour, bool semibold,
               UINT format) {
  // DrawTextW clips to the rectangle (no label uses DT_NOCLIP).
  if (!RectVisible(dc, &rect)) return;
  HFONT font = cachedFont(fontHeight(size), semibold);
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

bool visibleAround(HDC dc, const RECT& rect) {
  // The widest frame pen (2 design pixels) reaches half its width out of the rectangle.
  const int reach = roundPixel(std::min(app().zoomY, app().zoomX) * 2 * app().dpiScale) + 2;
  RECT around = rect;
  InflateRect(&around, reach, reach);
  return RectVisible(dc, &around) != FALSE;
}

void fillRect(HDC dc, const RECT& rect, COLORREF colour) {
  HBRUSH brush = CreateSolidBrush(colour);
  FillRect(dc, &rect, brush);
  DeleteObject(brush);
}

}  // namespace qelt
