#include "app/panel_window_win32.hpp"

#include <windows.h>
#include <commctrl.h>

#include "ui/panel/draw_win32.hpp"
#include "ui/panel/geometry.hpp"

namespace qelt {
namespace {

TOOLINFOW toolInfo(UINT id) {
  TOOLINFOW ti{};
  ti.cbSize = sizeof ti;
  ti.hwnd = app().mainWindow;
  ti.uId = id;
  return ti;
}

void placeCheckbox(HWND box, const PixelRect& target, HFONT newFont, bool checked) {
  RECT current;
  GetWindowRect(box, &current);
  MapWindowPoints(nullptr, app().mainWindow, reinterpret_cast<POINT*>(&current), 2);
  if (current.left != target.left || current.top != target.top || current.right != target.right ||
      current.bottom != target.bottom) {
    SetWindowPos(box, nullptr, target.left, target.top, target.right - target.left, target.bottom - target.top,
                 SWP_NOACTIVATE | SWP_NOZORDER);
  }
  if (newFont) SendMessageW(box, WM_SETFONT, reinterpret_cast<WPARAM>(newFont), TRUE);
  const bool shown = SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED;
  if (shown != checked) SendMessageW(box, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

}  // namespace

void invalidatePanel() {
  if (app().mainWindow) InvalidateRect(app().mainWindow, nullptr, FALSE);
}

// One tool per local candidate cell (id = slot + 1) over its rectangle; the
// text is asked for when shown (main window, TTN_GETDISPINFOW). Only a tool
// whose rectangle changed is re-registered: deleting a tool dismisses its
// tip, and this runs on every log snapshot and room change. The main window
// relays its mouse messages (relayToTooltip) instead of letting the tooltip
// subclass it: a subclassed window looks up a window property on every
// message, timers and paints included, which Wine asks of its server.
void ResetTooltipTools() {
  AppState& a = app();
  if (!a.tooltipWindow) return;
  const std::vector<PixelRect> wanted = candidateTooltipRects();
  a.tooltipRects.resize(wanted.size());
  for (size_t i = 0; i < wanted.size(); ++i) {
    PixelRect& had = a.tooltipRects[i];
    if (sameRect(had, wanted[i])) continue;
    TOOLINFOW ti = toolInfo(static_cast<UINT>(i + 1));
    if (!isEmpty(had)) SendMessageW(a.tooltipWindow, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
    had = PixelRect{};
    if (isEmpty(wanted[i])) continue;
    ti.uFlags = 0;
    ti.rect = toRect(wanted[i]);
    ti.lpszText = LPSTR_TEXTCALLBACKW;
    if (SendMessageW(a.tooltipWindow, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti))) had = wanted[i];
  }
}

void relayToTooltip(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND tip = app().tooltipWindow;
  if (!tip || app().tooltipRects.empty()) return;
  const DWORD at = GetMessagePos();
  MSG msg{window, message, wParam, lParam, static_cast<DWORD>(GetMessageTime()),
          {static_cast<short>(LOWORD(at)), static_cast<short>(HIWORD(at))}};
  SendMessageW(tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&msg));
}

void LayoutCheckboxes() {
  AppState& a = app();
  if (!a.rerollCheckbox && !a.skinCheckbox) return;
  const int c = roundPixel(std::min(a.zoomY, a.zoomX) * 12 * a.dpiScale);
  HFONT newFont = nullptr;
  HFONT oldFont = nullptr;
  if (!a.checkboxFont || a.checkboxFontHeight != -c) {
    newFont = createPanelFont(-c, false);
    oldFont = a.checkboxFont;
    a.checkboxFont = newFont;
    a.checkboxFontHeight = -c;
  }
  if (a.rerollCheckbox) placeCheckbox(a.rerollCheckbox, rerollCheckboxRect(), newFont, a.showReroll);
  if (a.skinCheckbox) placeCheckbox(a.skinCheckbox, skinCheckboxRect(), newFont, a.showSkin);
  if (oldFont) DeleteObject(oldFont);
}

namespace {
bool fitWhenRestored = false;  // a fit found the panel minimised
HMONITOR fittedOn = nullptr;   // the monitor whose work area the last fit used
}  // namespace

void FitPanel(Repaint repaint) {
  AppState& a = app();
  LayoutCheckboxes();
  if (!a.mainWindow) return;
  fitWhenRestored = IsIconic(a.mainWindow) != FALSE;
  if (fitWhenRestored) return;
  const int h = PanelDesignHeight();
  const double s = a.dpiScale;
  // The work area of the monitor the panel is on: the game may run on another
  // screen than the primary one.
  RECT work;
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  fittedOn = MonitorFromWindow(a.mainWindow, MONITOR_DEFAULTTONEAREST);
  bool known = GetMonitorInfoW(fittedOn, &monitor) != FALSE;
  if (known) work = monitor.rcWork;
  else known = SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0) != FALSE;
  if (known) {
    const int room = (work.bottom - work.top) - roundPixel(40 * s);
    if (room < roundPixel(a.zoomY * h * s)) {
      int d = roundPixel(s * h);
      if (d < 2) d = 1;
      a.zoomY = std::max(kMinZoom, static_cast<double>(room) / d);
    }
  }
  const int width = roundPixel(kCanvasWidth * a.zoomX * s);
  const int height = roundPixel(h * a.zoomY * s);
  RECT before{};
  GetClientRect(a.mainWindow, &before);
  // Unchanged content already at its size: placing the panel again would ask
  // Wine's server some 70 questions to change nothing.
  if (repaint == Repaint::IfResized && before.right == width && before.bottom == height) return;
  SetWindowPos(a.mainWindow, HWND_TOPMOST, 0, 0, width, height, SWP_NOACTIVATE | SWP_NOMOVE);
  ResetTooltipTools();
  if (repaint == Repaint::Always || before.right != width || before.bottom != height) invalidatePanel();
}

void FitPanelIfStale() {
  AppState& a = app();
  if (!a.mainWindow || a.sizingActive || IsIconic(a.mainWindow)) return;
  if (fitWhenRestored || MonitorFromWindow(a.mainWindow, MONITOR_DEFAULTTONEAREST) != fittedOn) FitPanel(Repaint::IfResized);
}

void KeepPanelOnTop(bool always) {
  AppState& a = app();
  if (!a.mainWindow || a.sizingActive || IsIconic(a.mainWindow)) return;
  // What covers the panel came to the front: claim the place at once. Under
  // Wine the window may be raised only after it became the foreground one, so
  // the place is also claimed on every log snapshot (2 s), as a fit did.
  static HWND claimedOver = nullptr;
  HWND front = GetForegroundWindow();
  if (front == claimedOver && !always) return;
  claimedOver = front;
  SetWindowPos(a.mainWindow, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

}  // namespace qelt
