// Sections: background and title bar; line-ups; friendly rows; footer; menu.
#include "ui/panel/paint_win32.hpp"

#include <objidl.h>
#include <gdiplus.h>

#include <algorithm>
#include <vector>

#include "common/text.hpp"
#include "data/embedded.hpp"
#include "platform/platform.hpp"
#include "recognition/images.hpp"
#include "recognition/images_win32.hpp"
#include "room/room_tick_rules.hpp"
#include "ui/panel/draw_win32.hpp"
#include "ui/panel/hero_cards_win32.hpp"
#include "ui/panel/geometry.hpp"
#include "ui/panel/panel_model.hpp"

namespace qelt {
namespace {

namespace gp = Gdiplus::DllExports;

RECT corners(double l, double t, double r, double b) { return toRect(designCorners(l, t, r, b)); }

// The logo is decoded on the first paint and kept in AppState for later ones. A failed decode
// leaves panelLogo invalid, so nothing is drawn and the next paint tries again.
void paintLogo(HDC dc) {
  AppState& a = app();
  if (!isValid(a.panelLogo)) {
    const auto png = data::panelLogoPng();
    a.panelLogo = decodeBuiltInImage(png.data(), png.size());
    if (!isValid(a.panelLogo)) return;
  }
  const RECT box = corners(18, 4, 96, 36);
  // Skips the GDI+ work below when the logo's box lies wholly outside the area being repainted.
  if (!RectVisible(dc, &box)) return;
  const double bw = box.right - box.left, bh = box.bottom - box.top;
  // The smaller of the two ratios keeps the whole picture inside the box without distortion. A 256
  // by 128 picture in a box of 78 by 32 pixels gets k = min(0.30, 0.25) = 0.25, so it is drawn 64
  // by 32, starting 7 pixels in from the left.
  const double k = std::min(bw / a.panelLogo.width, bh / a.panelLogo.height);
  const int w = static_cast<int>(a.panelLogo.width * k);
  const int h = static_cast<int>(a.panelLogo.height * k);
  const int x = box.left + (static_cast<int>(bw) - w) / 2;
  const int y = box.top + (static_cast<int>(bh) - h) / 2;
  Gdiplus::GpBitmap* bitmap = nullptr;
  // GDI+ uses this pixel memory in place and does not copy it, so panelLogo.pixels must neither
  // move nor be freed before GdipDisposeImage. The stride of width * 4 means rows follow each
  // other without padding.
  if (gp::GdipCreateBitmapFromScan0(a.panelLogo.width, a.panelLogo.height, a.panelLogo.width * 4,
                                    PixelFormat32bppARGB, reinterpret_cast<BYTE*>(a.panelLogo.pixels.data()),
                                    &bitmap) != Gdiplus::Ok) {
    return;
  }
  Gdiplus::GpGraphics* graphics = nullptr;
  if (gp::GdipCreateFromHDC(dc, &graphics) == Gdiplus::Ok) {
    gp::GdipSetInterpolationMode(graphics, Gdiplus::InterpolationModeHighQualityBicubic);
    gp::GdipDrawImageRectI(graphics, bitmap, x, y, w, h);
    gp::GdipDeleteGraphics(graphics);
  }
  // Reached even when no graphics object could be made, so the bitmap is released on both paths.
  gp::GdipDisposeImage(bitmap);
}

// True for a handle that was never set as well as for one whose window has since been destroyed.
bool checkboxMissing(HWND box) { return !box || !IsWindow(box); }

void paintTitleBar(HDC dc) {
  const AppState& a = app();
  paintLogo(dc);
  DrawLabel(dc, L"QELT-SWAP", corners(106, 7, 356, 35), 17, colour::kText, true, kFormatL);
  const RoomView& room = a.roomView;
  DrawLabel(dc, room.roomCode.empty() ? L"联机 · 0.4.1" : L"房间 " + decodeUtf8(room.roomCode),
            corners(795, 9, 965, 32), 11, room.connected ? colour::kConnected : colour::kMuted, false, kFormatL);
  const struct {
    HWND box;
    bool on;
    double x;
    const wchar_t* label;
  } boxes[] = {{a.rerollCheckbox, a.showReroll, 530, L"重选英雄"}, {a.skinCheckbox, a.showSkin, 656, L"皮肤英雄"}};
  for (const auto& b : boxes) {
    // A live checkbox window draws itself. Only where there is none does the panel paint a
    // likeness with the same state and label.
    if (!checkboxMissing(b.box)) continue;
    RECT mark = corners(b.x + 4, 14, b.x + 18, 28);
    DrawFrameControl(dc, &mark, DFC_BUTTON, DFCS_BUTTONCHECK | (b.on ? DFCS_CHECKED : 0));
    DrawLabel(dc, b.label, corners(b.x + 24, 7, b.x + 122, 35), 12, colour::kText, false, kFormatL);
  }
  DrawLabel(dc, L"\u2630", corners(974, 5, 1022, 35), 15, colour::kText, false, kFormatC);
  DrawLabel(dc, L"\uFF0D", corners(1030, 5, 1065, 35), 20, colour::kMuted, false, kFormatC);
  DrawLabel(dc, L"\u00D7", corners(1080, 5, 1110, 35), 23, colour::kMuted, false, kFormatC);
}

void paintLineUps(HDC dc) {
  const AppState& a = app();
  DrawLabel(dc, L"近卫 · 英雄阵容", corners(18, 62, 278, 92), 17, colour::kText, true, kFormatL);
  DrawLabel(dc, a.session.ended ? L"上一局 · 已结束" : L"色条动画 · 预选中", corners(295, 66, 485, 88), 11,
            colour::kMuted, false, kFormatR);
  paintLineUp(dc, 0);
  // The two rules stop at 190 and start again at 300, leaving the gap in which the VS label sits.
  fillRect(dc, corners(20, 303, 190, 304), colour::kRule);
  fillRect(dc, corners(300, 303, 476, 304), colour::kRule);
  DrawLabel(dc, L"VS", corners(198, 280, 292, 322), 25, colour::kMuted, true, kFormatC);
  DrawLabel(dc, L"天灾 · 英雄阵容", corners(18, 352, 298, 382), 17, colour::kText, true, kFormatL);
  paintLineUp(dc, 1);
}

// Turns the pixels already drawn in a rectangle grey (only where the DC may paint).
void greyOut(HDC dc, const RECT& whole) {
  // Works on what the DC already holds, so everything to be greyed must be drawn beforehand.
  // Cutting the rectangle down to the clip box keeps the copy small and avoids reading pixels this
  // paint did not produce.
  RECT clip{}, r{};
  if (GetClipBox(dc, &clip) == ERROR || !IntersectRect(&r, &whole, &clip)) return;
  const int w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return;
  BITMAPINFO info = pictureBitmapInfo(w, h);
  void* bits = nullptr;
  HDC mem = CreateCompatibleDC(dc);
  HBITMAP dib = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (mem && dib && bits) {
    HGDIOBJ old = SelectObject(mem, dib);
    BitBlt(mem, 0, 0, w, h, dc, r.left, r.top, SRCCOPY);
    // GDI may queue the BitBlt. The section's memory may only be read directly once the queue has
    // been carried out, otherwise the loop could see old pixels.
    GdiFlush();
    auto* px = static_cast<uint32_t*>(bits);
    for (int i = 0; i < w * h; ++i) {
      const uint32_t c = px[i];
      // The weights 77, 150 and 29 add up to 256, so the shift by 8 brings the brightness back to
      // 0-255. The next line compresses and lifts it: black becomes 8, white 6 * 255 / 10 + 8 =
      // 161, and pure red, with a brightness of 76, becomes 53.
      const uint32_t y = (77 * ((c >> 16) & 0xFF) + 150 * ((c >> 8) & 0xFF) + 29 * (c & 0xFF)) >> 8;
      const uint32_t v = 6 * y / 10 + 8;
      px[i] = 0xFF000000u | (v << 16) | (v << 8) | v;
    }
    BitBlt(dc, r.left, r.top, w, h, mem, 0, 0, SRCCOPY);
    // A bitmap cannot be deleted while it is selected into a DC, so the old one goes back before
    // DeleteObject.
    SelectObject(mem, old);
  }
  if (dib) DeleteObject(dib);
  if (mem) DeleteDC(mem);
}

// Points into the catalogue held by AppState, so no picture is copied. Null when the catalogue has
// no such entry.
const PixelBuffer* catalogPicture(const wchar_t* key) {
  const HeroEntry* e = findEntry(app().catalog, key);
  return e ? &e->portrait : nullptr;
}

// The first case that fits decides: a confirmed pick, the own row, a teammate whose cells have
// arrived, then a note on what is missing. The own row shows the local capture even if it has no
// room member, and since LocalRow falls back to 0, the top row does so before the player is known.
void paintRowContent(HDC dc, int r, const PlayerRecord& row, const RoomMember* m, bool confirmed, bool local) {
  const AppState& a = app();
  const int t = RowTop(r);
  const RECT area = corners(714, t + 108, 1087, t + 148);
  const auto note = [&](const wchar_t* text, double size = 11) { DrawLabel(dc, text, area, size, colour::kMuted, false, kFormatL); };
  if (confirmed) return note(L"已确认选择", 12);
  if (local) {
    for (const CandidateCell& c : a.candidates.cells) {
      paintTile(dc, toRect(CandidateRect(r, c.slot)), &c.picture, a.selectedTarget == c.slot, Placeholder::Dash);
    }
    if (a.candidates.cells.empty()) note(a.screenshotTestMode ? L"截图中没有候选英雄" : L"等待本机选人界面截图");
    return;
  }
  if (m && m != ownMember()) {
    // An entry with an empty list and no entry at all are different cases: the first gets the note
    // just below, the second falls through to the last line of the method.
    if (auto it = a.teammateCells.find(m->memberId); it != a.teammateCells.end()) {
      for (const CandidateCell& c : it->second) {
        paintTile(dc, toRect(CandidateRect(r, c.slot)), &c.picture, false, Placeholder::Dash);
      }
      if (it->second.empty()) note(L"等待队友进入选人界面");
      return;
    }
  }
  note(row.userId != 0 ? L"等待队友加入房间并同步" : L"等待玩家数据");
}

void paintFriendlyRow(HDC dc, int r, const PlayerRecord& row) {
  const AppState& a = app();
  const bool local = r == LocalRow();
  const int t = RowTop(r);
  // Only the bottom edge moves when a row expands. With t at 0 the row runs from 78 to 176, or to
  // 240 with the extra 64 units.
  const int e = RowExpanded(r) ? kRowExpansion : 0;
  const int h = t + 78;
  const int g = h + 98 + e;
  const RoomMember* m = RowMember(r);
  const bool confirmed = row.userId != 0 && isPick(row.heroId);
  // Requires a live connection, so the tint and frame of a link disappear when the room drops,
  // even if the member record still holds its linkState.
  const bool linked = m && m->linkState != 0 && a.roomView.connected;
  const RECT rowRect = corners(518, h, 1103, g);
  if (!visibleAround(dc, rowRect)) return;

  fillRect(dc, rowRect, linked ? (m->linkState == 1 ? colour::kLink1Tint : colour::kLink2Tint) : colour::kRow);
  if (row.colorIndex >= 0) fillRect(dc, corners(518, h, 521, g), playerColour(row.colorIndex));
  std::wstring name;
  // Until the local slot is known the names in the rows are not used, and each row states what it
  // is waiting for instead.
  if (a.session.localSlot < 0) {
    name = local ? L"本机 · 等待日志定位" : L"等待友方玩家";
  } else {
    name = row.name.empty() ? L"空位 / 未上报" : row.name;
    if (local) name += L"  (我)";
  }
  DrawLabel(dc, name, corners(530, h, 701, h + 24), 15, playerColour(row.colorIndex), true, kFormatL);
  fillRect(dc, corners(701, t + 103, 702, t + 168 + e), colour::kRule);

  // selectedTarget is the local user's choice, so no other row may show it, and the own row stops
  // showing it once the pick is confirmed.
  const bool mine = local && !confirmed;
  paintTile(dc, toRect(TileRect(r, 0)), nullptr, mine && a.selectedTarget == kTargetRandom, Placeholder::Question);
  if (TileShown(r, 1)) {
    paintTile(dc, toRect(TileRect(r, 1)), catalogPicture(L"anchor_reroll"), mine && a.selectedTarget == kTargetReroll,
              Placeholder::Dash);
  }
  if (TileShown(r, 2)) {
    paintTile(dc, toRect(TileRect(r, 2)), catalogPicture(L"anchor_skin"), mine && a.selectedTarget == kTargetSkin,
              Placeholder::Dash);
  }
  paintRowContent(dc, r, row, m, confirmed, local);
  if (linked) DrawFrameRect(dc, rowRect, m->linkState == 1 ? colour::kLink1 : colour::kLink2, 2);
  // Has to stay last: it reads back the finished row, so the fill, tiles and link frame all turn
  // grey together.
  if (RowGreyed(r)) greyOut(dc, rowRect);
}

void paintFooter(HDC dc, int expanded) {
  const AppState& a = app();
  DrawLabel(dc, a.screenshotTestMode ? L"截图测试模式 · 仅预览本机候选" : a.session.statusText,
            corners(18, 609 + expanded, 488, 634 + expanded), 11, colour::kMuted, false, kFormatL);
  // One tick value serves both the colour and roomFooterText. With two readings the message could
  // expire in between, and the status text would appear in the notice colour.
  const uint64_t now = platform::tickCount64();
  const bool notice = roomMessageShown(now, a.roomMessageUntil);
  const COLORREF c = notice ? colour::kNotice : a.roomView.connected ? colour::kConnected : colour::kMuted;
  DrawLabel(dc, roomFooterText(now), corners(530, 609 + expanded, 1100, 634 + expanded), 11, c, false, kFormatL);
}

// What the capture is doing, beside the candidates' heading: the situation and what to do about it.
void paintCaptureSituation(HDC dc) {
  const AppState& a = app();
  DrawLabel(dc, a.captureText, corners(680, 42, 1100, 60), 10, a.captureOk ? colour::kConnected : colour::kNotice, false,
            kFormatR | DT_END_ELLIPSIS);
  // captureAdviceText prefers startNotice when there is one, and the colour is chosen by the same
  // test. The two must change together.
  DrawLabel(dc, captureAdviceText(), corners(680, 60, 1100, 77), 9,
            a.startNotice.empty() ? colour::kMuted : colour::kNotice, false, kFormatR | DT_END_ELLIPSIS);
}

void paintMenu(HDC dc) {
  for (int i = 0; i < menuItemCount(); ++i) {
    const RECT item = toRect(MenuItemRect(i));
    fillRect(dc, item, colour::kRow);
    DrawFrameRect(dc, item, colour::kMenuBorder, 1);
    DrawLabel(dc, menuItemText(i), item, 12, colour::kText, false, kFormatC);
  }
}

}  // namespace

void PaintPanel(HDC dc, int width, int height) {
  const RECT client{0, 0, width, height};
  fillRect(dc, client, colour::kBackground);
  paintTitleBar(dc);
  paintLineUps(dc);
  // Design units the panel has grown beyond its base height. A design height of 714 gives 64,
  // which moves the footer texts from 609 down to 673 and lengthens the vertical rule to match.
  const int expanded = PanelDesignHeight() - kBaseHeight;
  fillRect(dc, corners(502, 60, 503, 615 + expanded), colour::kRule);
  DrawLabel(dc, L"友方候选英雄", corners(528, 48, 828, 76), 16, colour::kText, true, kFormatL);
  paintCaptureSituation(dc);
  const auto rows = friendlyRows();
  for (int r = 0; r < 5; ++r) paintFriendlyRow(dc, r, rows[static_cast<size_t>(r)]);
  paintFooter(dc, expanded);
  // The menu is painted after the rows and footer because it lies over them. The outline comes
  // last and uses the client size in pixels, so it follows the window's real edge.
  if (app().menuOpen) paintMenu(dc);
  DrawFrameRect(dc, client, colour::kRule, 1);
}

}  // namespace qelt
