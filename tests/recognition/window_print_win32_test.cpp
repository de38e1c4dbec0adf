// A window the screen shows black but that draws itself when printed, as a game drawn where screen copies
// do not see it: the screen copy is black, the print of its client area is the picture.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "recognition/game_capture.hpp"
#include "recognition/images.hpp"
#include "recognition/images_win32.hpp"

namespace qelt {
namespace {

const COLORREF kQuadrants[] = {RGB(200, 40, 20), RGB(20, 200, 40), RGB(20, 40, 200), RGB(240, 240, 240)};
bool drawsWhenPrinted = true;

void paintQuadrants(HWND window, HDC dc) {
  RECT client;
  GetClientRect(window, &client);
  const LONG mx = client.right / 2, my = client.bottom / 2;
  const RECT parts[] = {{0, 0, mx, my}, {mx, 0, client.right, my}, {0, my, mx, client.bottom},
                        {mx, my, client.right, client.bottom}};
  for (int i = 0; i < 4; ++i) {
    HBRUSH brush = CreateSolidBrush(kQuadrants[i]);
    FillRect(dc, &parts[i], brush);
    DeleteObject(brush);
  }
}

LRESULT CALLBACK printOnlyProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(window, &ps);
      FillRect(dc, &ps.rcPaint, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
      EndPaint(window, &ps);
      return 0;
    }
    case WM_ERASEBKGND: return 1;
    case WM_PRINTCLIENT:
      if (drawsWhenPrinted) paintQuadrants(window, reinterpret_cast<HDC>(w));
      return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

void pumpMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

uint32_t rgbOf(COLORREF c) { return 0xFF000000u | GetRValue(c) << 16 | GetGValue(c) << 8 | GetBValue(c); }

TEST(PrintWindowArea, TheWindowsOwnPictureWhereTheScreenShowsBlack) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = printOnlyProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"QeltPrintTest";
  RegisterClassW(&wc);
  // A caption, so that the client area does not start at the window's corner.
  HWND window = CreateWindowExW(WS_EX_TOPMOST, L"QeltPrintTest", L"print", WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE,
                                100, 60, 260, 180, nullptr, nullptr, wc.hInstance, nullptr);
  ASSERT_NE(window, nullptr);
  UpdateWindow(window);
  RECT client;
  GetClientRect(window, &client);
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  const LONG w = client.right, h = client.bottom;
  ASSERT_GT(w, 40);
  ASSERT_GT(h, 40);

  // The screen shows the client area black (looked at until it shows, at most 10 s).
  PixelBuffer screen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    pumpMessages();
    screen = captureScreenRect({origin.x + 4, origin.y + 4, origin.x + w - 4, origin.y + h - 4});
    if (uniformlyBlack(screen)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  EXPECT_TRUE(uniformlyBlack(screen));

  // The print of the lower right part of the client area: two quadrants' worth, pixel for pixel.
  const PixelRect area{w / 4, h / 4, w, h};
  const PixelBuffer print = printWindowArea(window, area);
  ASSERT_TRUE(isValid(print));
  EXPECT_EQ(print.width, w - w / 4);
  EXPECT_EQ(print.height, h - h / 4);
  EXPECT_FALSE(uniformlyBlack(print));
  const auto at = [&](LONG x, LONG y) { return print.pixels[(y - area.top) * print.width + (x - area.left)] | 0xFF000000u; };
  EXPECT_EQ(at(w / 4, h / 4), rgbOf(kQuadrants[0]));
  EXPECT_EQ(at(w - 1, h / 4), rgbOf(kQuadrants[1]));
  EXPECT_EQ(at(w / 4, h - 1), rgbOf(kQuadrants[2]));
  EXPECT_EQ(at(w - 1, h - 1), rgbOf(kQuadrants[3]));

  // A window that draws nothing when printed gives black, never the last print again.
  drawsWhenPrinted = false;
  EXPECT_TRUE(uniformlyBlack(printWindowArea(window, area)));
  drawsWhenPrinted = true;

  // Areas the window does not hold, and no window, give no picture.
  EXPECT_FALSE(isValid(printWindowArea(window, {w - 10, 0, w + 1, 10})));
  EXPECT_FALSE(isValid(printWindowArea(window, {-1, 0, 10, 10})));
  EXPECT_FALSE(isValid(printWindowArea(window, {10, 10, 10, 20})));
  EXPECT_FALSE(isValid(printWindowArea(nullptr, area)));
  DestroyWindow(window);
  UnregisterClassW(L"QeltPrintTest", wc.hInstance);
}

}  // namespace
}  // namespace qelt
