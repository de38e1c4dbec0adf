// The calibration window: a frozen 1:1 copy of the game's client area (or of
// the screenshot in test mode) in a borderless top-most window exactly over
// it, on which the user drags a rectangle around the eight candidate cells.
// The grid computed from the drag replaces the one in use and, live, is saved.
// While the window is open the panel is hidden and the tick does no capture.
#include <windows.h>
#include <windowsx.h>

#include <algorithm>
#include <optional>

#include "app/capture_win32.hpp"
#include "app/cue_win32.hpp"
#include "app/dialogs/dialogs.hpp"
#include "diag/app_log.hpp"
#include "recognition/capture_grid.hpp"
#include "recognition/extraction.hpp"
#include "recognition/images.hpp"
#include "recognition/images_win32.hpp"
#include "state/app_state.hpp"
#include "state/settings.hpp"
#include "ui/panel/draw_win32.hpp"

namespace qelt {
namespace {

struct Calibration {
  PixelBuffer calibrationImage;
  POINT calibrationOrigin{};
  bool dragging = false;
  POINT dragAnchor{};
  POINT dragPoint{};
};

Calibration& calibration() {
  static Calibration c;
  return c;
}

// Long enough for the game to repaint where the panel was and for the desktop
// to show it, so the frozen copy holds the game and not the panel.
constexpr DWORD kRevealMs = 150;

void refuse(const wchar_t* situation, const wchar_t* advice) { setCaptureOk(false, situation, advice); }

// Live: the game's client area as it is on the screen, with the panel and the
// cue frame out of the way. False (and the panel still shown) when there is no
// game to calibrate on.
bool copyGameClientArea(Calibration& c) {
  AppState& a = app();
  HWND game = a.gameWindow;
  RECT client{};
  POINT origin{0, 0};
  if (!game || !IsWindow(game) || IsIconic(game) || !GetClientRect(game, &client) || !ClientToScreen(game, &origin) ||
      client.right < 1 || client.bottom < 1) {
    refuse(L"请先打开游戏再校准", L"进入选人界面并选中能量环。");
    return false;
  }
  c.calibrationOrigin = origin;
  ShowWindow(a.mainWindow, SW_HIDE);
  hideCue();
  Sleep(kRevealMs);
  c.calibrationImage =
      captureScreenRect({origin.x, origin.y, origin.x + client.right, origin.y + client.bottom});
  return true;
}

// Test mode: the screenshot at the work area's top-left corner, when it fits.
bool takeTestImage(Calibration& c) {
  AppState& a = app();
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  if (a.testImage.width > work.right - work.left || a.testImage.height > work.bottom - work.top) {
    refuse(L"图片大于当前屏幕", L"请先在游戏实时模式校准，或使用较小的截图测试。");
    return false;
  }
  c.calibrationImage = a.testImage;
  c.calibrationOrigin = {work.left, work.top};
  return true;
}

// ---- Painting ---------------------------------------------------------------

void paintCalibration(HDC dc, const Calibration& c) {
  const PixelBuffer& picture = c.calibrationImage;
  const int w = picture.width, h = picture.height;
  BITMAPINFO info = pictureBitmapInfo(w, h);
  SetStretchBltMode(dc, HALFTONE);
  SetBrushOrgEx(dc, 0, 0, nullptr);
  StretchDIBits(dc, 0, 0, w, h, 0, 0, w, h, picture.pixels.data(), &info, DIB_RGB_COLORS, SRCCOPY);
  const bool narrow = w < 920;
  fillRect(dc, {20, 20, narrow ? w - 20 : 900, 85}, RGB(22, 27, 27));
  const LONG textRight = narrow ? w - 35 : 885;
  DrawLabel(dc, L"框选右下角前两行全部 8 格的外沿（包含空格）", {35, 25, textRight, 52}, 16, RGB(238, 242, 238), true,
            kFormatL);
  DrawLabel(dc, L"不要包含最下方随机 / 重选 / 皮肤按钮；Esc 取消。", {35, 52, textRight, 80}, 12, RGB(181, 193, 185),
            false, kFormatL);
  if (c.dragging) {
    const RECT r{std::min(c.dragAnchor.x, c.dragPoint.x), std::min(c.dragAnchor.y, c.dragPoint.y),
                 std::max(c.dragAnchor.x, c.dragPoint.x), std::max(c.dragAnchor.y, c.dragPoint.y)};
    DrawFrameRect(dc, r, RGB(155, 215, 173), 2);
  }
}

void onPaint(HWND window) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(window, &ps);
  RECT client;
  GetClientRect(window, &client);
  HDC mem = CreateCompatibleDC(dc);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, client.right, client.bottom);
  HGDIOBJ old = SelectObject(mem, bitmap);
  paintCalibration(mem, calibration());
  BitBlt(dc, 0, 0, client.right, client.bottom, mem, 0, 0, SRCCOPY);
  SelectObject(mem, old);
  DeleteObject(bitmap);
  DeleteDC(mem);
  EndPaint(window, &ps);
}

// ---- The drag ---------------------------------------------------------------

void finishDrag(HWND window) {
  AppState& a = app();
  const Calibration& c = calibration();
  const std::optional<CaptureGrid> grid =
      gridFromDrag({c.dragAnchor.x, c.dragAnchor.y}, {c.dragPoint.x, c.dragPoint.y}, c.calibrationImage.width,
                   c.calibrationImage.height);
  if (!grid) {
    refuse(L"校准范围无效", L"请框选右下角前两行全部 8 格（含空格），不要包含最下面功能按钮。");
    DestroyWindow(window);
    return;
  }
  a.captureGrid = *grid;
  logInfo("calibration", (a.screenshotTestMode ? L"test picture grid " : L"grid saved ") + formatGridSetting(*grid));
  if (!a.screenshotTestMode) saveGrid();
  resetCaptureProgress();
  DestroyWindow(window);
  if (a.screenshotTestMode) handOverCandidates(extractCandidates(a.testImage, a.captureGrid), L"截图校准");
}

void onButtonDown(HWND window, LPARAM lParam) {
  Calibration& c = calibration();
  c.dragAnchor = c.dragPoint = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  c.dragging = true;
  SetCapture(window);
}

void onMouseMove(HWND window, LPARAM lParam) {
  Calibration& c = calibration();
  if (!c.dragging) return;
  c.dragPoint = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  InvalidateRect(window, nullptr, FALSE);
}

void onDestroy() {
  AppState& a = app();
  Calibration& c = calibration();
  a.calibrationWindow = nullptr;
  c.dragging = false;
  c.calibrationImage = PixelBuffer{};
  // The panel comes back even when F8 had hidden it: keep the flag true to
  // what the user sees, or the cue would stay away.
  a.panelHidden = false;
  ShowWindow(a.mainWindow, SW_SHOWNOACTIVATE);
  // Live capture needs the game in front; the destroyed window had the foreground.
  if (!a.screenshotTestMode && a.gameWindow && IsWindow(a.gameWindow) && !IsIconic(a.gameWindow))
    SetForegroundWindow(a.gameWindow);
}

}  // namespace

void startCalibration() {
  AppState& a = app();
  if (a.calibrationWindow) return;
  Calibration& c = calibration();
  c.calibrationImage = PixelBuffer{};
  if (!(a.screenshotTestMode ? takeTestImage(c) : copyGameClientArea(c))) return;
  if (!isValid(c.calibrationImage)) {
    ShowWindow(a.mainWindow, SW_SHOWNOACTIVATE);
    refuse(L"截图失败", L"请使用窗口或无边框模式，并检查 Windows 截图权限。");
    return;
  }
  ShowWindow(a.mainWindow, SW_HIDE);
  c.dragging = false;
  HWND window = CreateWindowExW(WS_EX_TOPMOST, L"QeltHeroCalibration", L"头像区域校准", WS_POPUP,
                                c.calibrationOrigin.x, c.calibrationOrigin.y, c.calibrationImage.width,
                                c.calibrationImage.height, nullptr, nullptr, a.instance, nullptr);
  if (!window) {
    c.calibrationImage = PixelBuffer{};
    ShowWindow(a.mainWindow, SW_SHOWNOACTIVATE);
    return;
  }
  a.calibrationWindow = window;
  ShowWindow(window, SW_SHOW);
  SetForegroundWindow(window);
  SetFocus(window);
}

LRESULT CALLBACK CalibrationWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Calibration& c = calibration();
  switch (message) {
    case WM_PAINT: onPaint(window); return 0;
    case WM_LBUTTONDOWN: onButtonDown(window, lParam); return 0;
    case WM_MOUSEMOVE: onMouseMove(window, lParam); return 0;
    case WM_LBUTTONUP:
      if (!c.dragging) break;
      c.dragging = false;
      ReleaseCapture();
      finishDrag(window);
      return 0;
    case WM_CAPTURECHANGED:
      // Another window took the mouse mid-drag: the drag is void, the window stays.
      if (c.dragging && reinterpret_cast<HWND>(lParam) != window) {
        c.dragging = false;
        InvalidateRect(window, nullptr, FALSE);
      }
      return 0;
    case WM_RBUTTONUP: DestroyWindow(window); return 0;
    case WM_KEYDOWN:
      if (wParam == VK_ESCAPE) {
        DestroyWindow(window);
        return 0;
      }
      break;
    case WM_DESTROY: onDestroy(); return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace qelt
