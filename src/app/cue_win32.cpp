// The cue overlay: a colour-keyed, click-through window whose only visible
// pixels are a pulsing frame round the selected command-card cell.
#include "app/cue_win32.hpp"

#include "logs/game_changes.hpp"
#include "recognition/game_capture.hpp"
#include "state/app_state.hpp"

namespace qelt {
namespace {

constexpr COLORREF kKeyColour = RGB(1, 2, 3);
RECT shownAt{};  // where the frame was last placed while it shows

// The first failing condition hides the frame; none failing gives the cell's rectangle on the screen.
bool cueTarget(RECT& placed) {
  const AppState& a = app();
  if (localPickConfirmed(a.session) || !a.cueWindow) return false;
  if (a.mainWindow && IsIconic(a.mainWindow) && !a.selectionFromHint) return false;
  if (a.selectedTarget == kTargetNone) return false;
  if (a.screenshotTestMode || a.paused || a.panelHidden) return false;
  if (!a.gameWindow || !a.captureOk) return false;
  if (IsIconic(a.gameWindow) || GetForegroundWindow() != a.gameWindow) return false;
  RECT client{};
  POINT origin{0, 0};
  if (!GetClientRect(a.gameWindow, &client) || !ClientToScreen(a.gameWindow, &origin)) return false;
  if (client.right < 1 || client.bottom < 1) return false;
  const int cell = cueCell(a.selectedTarget);
  if (cell < 0) return false;
  const PixelRect r = cellRect(a.captureGrid, client.right, client.bottom, cell);
  const int pad = cuePad(a.dpiScale);
  placed = {origin.x + r.left - pad, origin.y + r.top - pad, origin.x + r.right + pad, origin.y + r.bottom + pad};
  return true;
}

void onPaint(HWND window) {
  const AppState& a = app();
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(window, &ps);
  RECT client;
  GetClientRect(window, &client);
  // A wide pen is centred on the outline: inset by half its width, or the
  // window's edge clips the outer pixels (at 144 DPI a 5-pixel pen showed 4).
  const int width = cuePenWidth(a.dpiScale);
  const int inset = width / 2;
  HPEN pen = CreatePen(PS_SOLID, width, cuePenColour(a.selectedTarget, a.animationPhase));
  HBRUSH brush = CreateSolidBrush(kKeyColour);
  HGDIOBJ oldPen = SelectObject(dc, pen);
  HGDIOBJ oldBrush = SelectObject(dc, brush);
  SetBkMode(dc, TRANSPARENT);
  Rectangle(dc, inset, inset, client.right - inset, client.bottom - inset);
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  DeleteObject(brush);
  DeleteObject(pen);
  EndPaint(window, &ps);
}

void onEraseBackground(HWND window, HDC dc) {
  RECT client;
  GetClientRect(window, &client);
  HBRUSH brush = CreateSolidBrush(kKeyColour);
  FillRect(dc, &client, brush);
  DeleteObject(brush);
}

}  // namespace

void updateCue() {
  AppState& a = app();
  RECT placed{};
  if (!cueTarget(placed)) return hideCue();
  // The tick asks every 150 ms; placing an unchanged frame again would cost
  // a round of window messages each time (and under Wine, server requests).
  if (a.cueVisible && EqualRect(&placed, &shownAt)) return;
  SetWindowPos(a.cueWindow, HWND_TOPMOST, placed.left, placed.top, placed.right - placed.left,
               placed.bottom - placed.top, SWP_SHOWWINDOW | SWP_NOACTIVATE);
  shownAt = placed;
  a.cueVisible = true;
  InvalidateRect(a.cueWindow, nullptr, TRUE);
}

void hideCue() {
  AppState& a = app();
  if (a.cueWindow) ShowWindow(a.cueWindow, SW_HIDE);
  a.cueVisible = false;
}

void excludeCueFromCapture(HWND cue) {
  // Windows 10 2004 and later leave the window out of screen copies; older
  // systems and Wine show it, and the capture step blanks the frame instead.
  using SetAffinity = BOOL(WINAPI*)(HWND, DWORD);
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  auto set = user32 ? reinterpret_cast<SetAffinity>(reinterpret_cast<void*>(GetProcAddress(user32, "SetWindowDisplayAffinity")))
                    : nullptr;
  constexpr DWORD kExcludeFromCapture = 0x11;
  if (set) set(cue, kExcludeFromCapture);
}

LRESULT CALLBACK CueWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ERASEBKGND: onEraseBackground(window, reinterpret_cast<HDC>(wParam)); return 1;
    case WM_PAINT: onPaint(window); return 0;
    case WM_NCHITTEST: return HTTRANSPARENT;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace qelt
