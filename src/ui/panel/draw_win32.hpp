// Drawing primitives every painter uses: labels and outlines scaled by the
// smaller zoom and the DPI scale, created and deleted per use.
#pragma once
#include <windows.h>

#include <string>

#include "recognition/capture_grid.hpp"

namespace qelt {

inline constexpr UINT kFormatL = DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS;
inline constexpr UINT kFormatC = DT_SINGLELINE | DT_VCENTER | DT_CENTER;
inline constexpr UINT kFormatR = DT_SINGLELINE | DT_VCENTER | DT_RIGHT;

inline RECT toRect(const PixelRect& r) { return {r.left, r.top, r.right, r.bottom}; }

// Font character height for a design size.
int fontHeight(double size);
HFONT createPanelFont(int height, bool semibold);
void DrawLabel(HDC dc, const std::wstring& text, const RECT& rect, double size, COLORREF colour, bool semibold,
               UINT format);
void DrawFrameRect(HDC dc, const RECT& rect, COLORREF colour, double width);
void fillRect(HDC dc, const RECT& rect, COLORREF colour);
// Whether anything drawn in `rect`, or by a frame pen reaching out of it, can
// show through the DC's clipping: the strip animation repaints a few thin
// strips, and everything else is skipped.
bool visibleAround(HDC dc, const RECT& rect);

}  // namespace qelt
