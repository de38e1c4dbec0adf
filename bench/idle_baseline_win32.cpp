// The plain program bench/panel_idle measures the panel against: a plain Win32 window doing only the
// work a state of the panel requires, with nothing of the panel's own (no GDI+, no tray, no tooltip).
//   qelt-idle-baseline.exe                     a plain window, for the resident-memory figure
//   qelt-idle-baseline.exe --logs ROOT          + the game window search every 150 ms and the log
//                                                 folder read every 2 s (no game window: the lobby)
//   qelt-idle-baseline.exe --logs ROOT --cue    + what a selected cell needs over a game: the copy of
//                                                 the candidate area each search, a pulsing frame round
//                                                 a cell (a colour-keyed layered window, redrawn each
//                                                 search) and a growing bar drawn 30 times a second
#include <windows.h>

#include <cwchar>
#include <string>

#include "logs/log_files.hpp"
#include "recognition/capture_grid.hpp"
#include "recognition/game_capture.hpp"

using namespace qelt;

namespace {

constexpr UINT_PTR kSearchTimer = 1;
constexpr UINT_PTR kBarTimer = 2;
constexpr COLORREF kKey = RGB(1, 2, 3);

std::wstring logRoot;
bool cue = false;
int searches = 0;
int phase = 0;
int barLength = 0;
HWND frame = nullptr;
HDC copyDc = nullptr;
HBITMAP copyBitmap = nullptr;
int copyW = 0, copyH = 0;

BOOL CALLBACK takeGameWindow(HWND window, LPARAM found) {
  if (!IsWindowVisible(window) || GetWindow(window, GW_OWNER)) return TRUE;
  wchar_t title[255] = {};
  const int n = GetWindowTextW(window, title, 255);
  if (!isGameTitle(std::wstring(title, static_cast<size_t>(n > 0 ? n : 0)))) return TRUE;
  RECT client{};
  const bool minimised = IsIconic(window) != FALSE;
  if (!minimised && !GetClientRect(window, &client)) return TRUE;
  if (!isGameWindowSize(minimised, client.right, client.bottom)) return TRUE;
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}

// The candidate area's pixels into a kept DIB section, as the capture step copies them.
void copyArea(HWND game) {
  RECT client{};
  POINT origin{0, 0};
  if (!GetClientRect(game, &client) || !ClientToScreen(game, &origin)) return;
  const PixelRect area = candidateArea(CaptureGrid{}, client.right, client.bottom);
  const int w = area.right - area.left, h = area.bottom - area.top;
  if (w < 1 || h < 1) return;
  HDC screen = GetDC(nullptr);
  if (!copyDc || w != copyW || h != copyH) {
    if (copyDc) DeleteDC(copyDc);
    if (copyBitmap) DeleteObject(copyBitmap);
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    copyBitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    copyDc = CreateCompatibleDC(screen);
    SelectObject(copyDc, copyBitmap);
    copyW = w;
    copyH = h;
  }
  BitBlt(copyDc, 0, 0, w, h, screen, origin.x + area.left, origin.y + area.top, SRCCOPY | CAPTUREBLT);
  GdiFlush();
  ReleaseDC(nullptr, screen);
  // A frame the size of a cell's, placed once beside the plain window (over the game, but not over the
  // command card the panel copies), repainted in its next colour.
  if (!IsWindowVisible(frame)) {
    SetWindowPos(frame, HWND_TOPMOST, 1300, 300, 70, 70, SWP_SHOWWINDOW | SWP_NOACTIVATE);
  }
  InvalidateRect(frame, nullptr, FALSE);
}

void onSearch() {
  HWND game = nullptr;
  EnumWindows(takeGameWindow, reinterpret_cast<LPARAM>(&game));
  if (cue && game && GetForegroundWindow() == game) copyArea(game);
  if (searches++ % 13 == 0 && !logRoot.empty()) (void)buildSession(logRoot);  // every 13 x 150 ms, about 2 s
  phase = (phase + 1) % 8;
}

void onBar(HWND window) {
  barLength = (barLength + 1) % 78;
  HDC dc = GetDC(window);
  RECT grown{18, 190, 18 + barLength, 194};
  RECT rest{18 + barLength, 190, 96, 194};
  SetDCBrushColor(dc, RGB(255, 2, 2));
  FillRect(dc, &grown, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
  SetDCBrushColor(dc, RGB(40, 40, 40));
  FillRect(dc, &rest, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
  ReleaseDC(window, dc);
}

void paintFrame(HWND window) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(window, &ps);
  RECT r;
  GetClientRect(window, &r);
  HBRUSH key = CreateSolidBrush(kKey);
  FillRect(dc, &r, key);
  DeleteObject(key);
  HPEN pen = CreatePen(PS_SOLID, 4, RGB(255, 200 - 20 * phase, 0));
  HGDIOBJ old = SelectObject(dc, pen);
  SelectObject(dc, GetStockObject(NULL_BRUSH));
  Rectangle(dc, 2, 2, r.right - 2, r.bottom - 2);
  SelectObject(dc, old);
  DeleteObject(pen);
  EndPaint(window, &ps);
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_TIMER:
      if (wParam == kSearchTimer) onSearch();
      else onBar(window);
      return 0;
    case WM_DESTROY: PostQuitMessage(0); return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK frameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: paintFrame(window); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_NCHITTEST: return HTTRANSPARENT;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::wcscmp(argv[i], L"--logs") == 0 && i + 1 < argc) logRoot = argv[++i];
    else if (std::wcscmp(argv[i], L"--cue") == 0) cue = true;
  }
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW wc{};
  wc.hInstance = instance;
  wc.lpfnWndProc = windowProc;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  wc.lpszClassName = L"QeltIdleBaseline";
  RegisterClassW(&wc);
  wc.lpfnWndProc = frameProc;
  wc.lpszClassName = L"QeltIdleBaselineFrame";
  RegisterClassW(&wc);
  HWND window = CreateWindowExW(WS_EX_TOPMOST | WS_EX_NOACTIVATE, L"QeltIdleBaseline", L"idle baseline",
                                WS_POPUP, 1300, 450, 200, 200, nullptr, nullptr, instance, nullptr);
  if (!window) return 1;
  ShowWindow(window, SW_SHOWNOACTIVATE);  // away from the game's command card; the game keeps the foreground
  if (!logRoot.empty()) SetTimer(window, kSearchTimer, 150, nullptr);
  if (cue) {
    frame = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TRANSPARENT | WS_EX_TOOLWINDOW | WS_EX_LAYERED | WS_EX_NOACTIVATE,
                            L"QeltIdleBaselineFrame", L"idle baseline frame", WS_POPUP, 0, 0, 70, 70, nullptr, nullptr,
                            instance, nullptr);
    SetLayeredWindowAttributes(frame, kKey, 0, LWA_COLORKEY);
    SetTimer(window, kBarTimer, 33, nullptr);
  }
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
