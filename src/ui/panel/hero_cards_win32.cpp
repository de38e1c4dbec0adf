/*
 * Draws the two line-ups with GDI: a card, a colour bar and a name for each of five columns per
 * team. A card shows the pre-selected candidate's picture if there is one, else the hero's
 * portrait, else text. The full paint and the animation step share paintColourBar and its start
 * time in AppState, so both draw the same progress at a given moment. The animation step leaves
 * cards and names untouched.
 */
#include "ui/panel/hero_cards_win32.hpp"

#include <algorithm>
#include <cmath>

#include "platform/platform.hpp"
#include "recognition/images_win32.hpp"
#include "ui/panel/draw_win32.hpp"
#include "ui/panel/hero_cards.hpp"
#include "ui/panel/geometry.hpp"

namespace qelt {

// The background and frame go down first, so a missing or invalid picture still leaves a complete
// tile with its placeholder on top.
void paintTile(HDC dc, const RECT& r, const PixelBuffer* picture, bool highlighted, Placeholder placeholder) {
  if (!visibleAround(dc, r)) return;
  fillRect(dc, r, highlighted ? colour::kHighlightFill : colour::kRow);
  DrawFrameRect(dc, r, highlighted ? colour::kHighlightFrame : colour::kCardFrame, highlighted ? 2 : 1);
  if (picture && isValid(*picture)) {
    const int inset = std::max(1, roundPixel(app().dpiScale));
    RECT inner{r.left + inset, r.top + inset, r.right - inset, r.bottom - inset};
    const int iw = inner.right - inner.left;
    const int ih = inner.bottom - inner.top;
    // On a tile too small to hold the inset, only the fill and frame remain.
    if (iw <= 0 || ih <= 0) return;
    // Scale to cover the tile; what overhangs is cut evenly on both sides.
    const double k = std::max(static_cast<double>(ih) / picture->height, static_cast<double>(iw) / picture->width);
    // For a 128 by 64 picture in a 76 by 76 area, k is 1.1875 and the drawn size 152 by 76, so 38
    // pixels are cut on each side. Rounding up leaves no uncovered edge.
    const int dw = std::max(iw, static_cast<int>(std::ceil(picture->width * k)));
    const int dh = std::max(ih, static_cast<int>(std::ceil(picture->height * k)));
    // Saving and restoring the DC undoes both the clip and the stretch mode, which would otherwise
    // affect later drawing.
    const int saved = SaveDC(dc);
    IntersectClipRect(dc, inner.left, inner.top, inner.right, inner.bottom);
    SetStretchBltMode(dc, HALFTONE);
    BITMAPINFO info = pictureBitmapInfo(picture->width, picture->height);
    StretchDIBits(dc, inner.left + (iw - dw) / 2, inner.top + (ih - dh) / 2, dw, dh, 0, 0, picture->width,
                  picture->height, picture->pixels.data(), &info, DIB_RGB_COLORS, SRCCOPY);
    RestoreDC(dc, saved);
    return;
  }
  if (placeholder == Placeholder::Question) {
    DrawLabel(dc, L"?", r, 26, colour::kMuted, false, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
  } else {
    DrawLabel(dc, L"\u2014", r, 19, colour::kMuted, false, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
  }
}

namespace {

// The colour bar under a line-up card; while the player has a hero
// pre-selected it is a progress bar that grows over 1.4 s and starts again.
void paintColourBar(HDC dc, const PlayerRecord& p, int col, int y0, bool preselected) {
  const AppState& a = app();
  const double left = 95 * col + 18;
  const uint32_t playerColor = playerColour(p.colorIndex);
  const RECT bar = toRect(designCorners(left, y0 + 82, left + 78, y0 + 85));
  if (!preselected) return fillRect(dc, bar, playerColor);
  double part = 1.0;
  if (a.animationsEnabled) {
    // selectionTime is one value for all players, so their bars grow in step.
    const uint64_t since = platform::tickCount64() - a.selectionTime;
    // The bar grows for 1400 ms and stays full for the last 200 ms of each 1600 ms cycle. At 700
    // ms, half of a 78-pixel bar is filled, 39 pixels.
    part = std::min(1.0, static_cast<double>(since % 1600) / 1400.0);
  }
  // Each pixel is filled once, so the bar can be drawn straight onto the window without flicker.
  RECT grown = bar, rest = bar;
  grown.right = rest.left = bar.left + roundPixel((bar.right - bar.left) * part);
  fillRect(dc, grown, playerColor);
  fillRect(dc, rest, colour::kRow);
}

}  // namespace

void paintProgressBars(HDC dc) {
  for (int team = 0; team < 2; ++team) {
    const auto rows = TeamRows(team);
    for (int col = 0; col < 5; ++col) {
      const PlayerRecord& p = rows[static_cast<size_t>(col)];
      // Bars without a pre-selection do not move, so they keep what paintLineUp drew.
      if (PreselectedHero(p)) paintColourBar(dc, p, col, kLineUpTop[team], true);
    }
  }
}

void paintLineUp(HDC dc, int team) {
  const int y0 = kLineUpTop[team];
  const auto rows = TeamRows(team);
  const AppState& a = app();
  for (int col = 0; col < 5; ++col) {
    const PlayerRecord& p = rows[static_cast<size_t>(col)];
    const double left = 95 * col + 18;
    const RECT card = toRect(designCorners(left, y0, left + 78, y0 + 78));
    const PixelBuffer* preselected = PreselectedHero(p);
    if (preselected) {
      paintTile(dc, card, preselected, false, Placeholder::Dash);
    } else {
      const PixelBuffer* portrait = portraitFor(p.heroId);
      paintTile(dc, card, portrait, false, Placeholder::Dash);
      if (!portrait) {
        // paintTile has just drawn a dash here, so the card is filled and framed again before the
        // text goes on.
        fillRect(dc, card, colour::kRow);
        DrawFrameRect(dc, card, colour::kCardFrame, 1);
        const int inset = roundPixel(4 * a.dpiScale);
        RECT text{card.left + inset, card.top + inset, card.right - inset, card.bottom - inset};
        const bool picked = p.userId != 0 && isPick(p.heroId);
        const UINT format = DT_CENTER | DT_VCENTER | DT_WORDBREAK | DT_EDITCONTROL;
        if (picked) DrawLabel(dc, heroCardName(p.heroId, p.heroName), text, 13, colour::kMuted, false, format);
        else DrawLabel(dc, L"等待选择", text, 11, colour::kMuted, false, format);
      }
    }
    paintColourBar(dc, p, col, y0, preselected != nullptr);
    const uint32_t playerColor = playerColour(p.colorIndex);
    const RECT name = toRect(designCorners(95 * col + 15, y0 + 91, 95 * col + 101, y0 + 119));
    DrawLabel(dc, p.name.empty() ? L"等待玩家" : p.name, name, 13, playerColor, false,
              DT_SINGLELINE | DT_CENTER | DT_VCENTER | DT_END_ELLIPSIS);
  }
}

}  // namespace qelt
