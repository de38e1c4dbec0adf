/*
 * Runs cell extraction on a saved screenshot instead of the live game, and writes the panel's own
 * drawing to a bitmap file. A picked or given path is decoded first; test mode starts only when
 * that gives a valid picture, whose cells then go on through handOverCandidates. The panel picture
 * is painted into a memory bitmap while some fields of the shared application state are swapped
 * out, and they are put back before the window is destroyed.
 */
#include "app/screenshot_mode_win32.hpp"

#include <windows.h>
#include <commdlg.h>

#include <cstdint>
#include <fstream>
#include <utility>
#include <vector>

#include "app/capture_win32.hpp"
#include "app/cue_win32.hpp"
#include "app/diagnostics_win32.hpp"
#include "app/voice_win32.hpp"
#include "diag/app_log.hpp"
#include "platform/platform.hpp"
#include "recognition/extraction.hpp"
#include "recognition/headless_run.hpp"
#include "recognition/images.hpp"
#include "recognition/images_win32.hpp"
#include "state/app_state.hpp"
#include "ui/panel/geometry.hpp"
#include "ui/panel/paint_win32.hpp"

namespace qelt {
namespace {

void putU16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void putU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// File header, BITMAPINFOHEADER with a negative height, then B, G, R, x rows top first.
std::string bmpHeader(int width, int height) {
  // The fields add up to 54 bytes, 14 for the file header and 40 for the info header, so the
  // pixels start at offset 54. A 10 by 10 picture gives a file size of 4 * 10 * 10 + 54 = 454.
  std::string h;
  h += "BM";
  putU32(h, static_cast<uint32_t>(4u * width * height + 54));
  putU16(h, 0);
  putU16(h, 0);
  putU32(h, 54);
  putU32(h, 40);
  putU32(h, static_cast<uint32_t>(width));
  // The negative height wraps to its two's complement, which marks the rows as top first: 600 is
  // stored as 0xFFFFFDA8.
  putU32(h, static_cast<uint32_t>(-height));
  putU16(h, 1);
  putU16(h, 32);
  for (int i = 0; i < 6; ++i) putU32(h, 0);  // BI_RGB, image size, resolutions, colours
  return h;
}

}  // namespace

void chooseScreenshot() {
  std::wstring file(32768, L'\0');
  static const wchar_t kFilter[] = L"游戏截图 (*.png;*.jpg;*.bmp)\0*.png;*.jpg;*.jpeg;*.bmp\0所有文件\0*.*\0";
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = app().mainWindow;
  ofn.lpstrFilter = kFilter;
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = 32768;
  ofn.lpstrTitle = L"选择完整游戏截图（不含聊天、文件管理器等边框）";
  ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
  if (!GetOpenFileNameW(&ofn)) return;
  // The buffer is 32768 characters long; without the cut the path would carry its trailing zeros
  // along.
  file.resize(wcslen(file.c_str()));
  runScreenshotTest(file);
}

void runScreenshotTest(const std::wstring& path) {
  AppState& a = app();
  hideCue();
  a.selectedTarget = kTargetNone;
  logInfo("screenshot", L"test run on " + path);
  PixelBuffer picture = decodeImageFile(path);
  // A picture that fails to decode leaves the mode, the earlier test image and its grid as they
  // were; only the cue and the selection are already gone.
  if (!isValid(picture)) {
    setCaptureOk(false, L"图片打不开", L"请选择有效 PNG、JPG 或 BMP 游戏截图。");
    return;
  }
  a.screenshotTestMode = true;
  stopVoices();
  a.paused = false;
  a.testImage = trimTopBand(std::move(picture));
  a.captureGrid = CaptureGrid{};
  handOverCandidates(extractCandidates(a.testImage, a.captureGrid), L"截图测试");
}

void writePanelPicture(const std::wstring& path) {
  AppState& a = app();
  const int width = roundPixel(kCanvasWidth * a.dpiScale);
  const int height = roundPixel(PanelDesignHeight() * a.dpiScale);
  // The picture is drawn at zoom 1 whatever the user's zoom.
  const double zoomX = a.zoomX, zoomY = a.zoomY;
  a.zoomX = a.zoomY = 1.0;
  BITMAPINFO info = pictureBitmapInfo(width, height);
  HDC windowDc = GetDC(a.mainWindow);
  HDC mem = CreateCompatibleDC(windowDc);
  void* bits = nullptr;
  HBITMAP dib = width > 0 && height > 0 ? CreateDIBSection(windowDc, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
  if (mem && dib && bits) {
    HGDIOBJ old = SelectObject(mem, dib);
    // The real check boxes are child windows outside this bitmap: the painter
    // draws its own in their place when it sees none.
    HWND reroll = std::exchange(a.rerollCheckbox, nullptr);
    HWND skin = std::exchange(a.skinCheckbox, nullptr);
    PaintPanel(mem, width, height);
    a.rerollCheckbox = reroll;
    a.skinCheckbox = skin;
    // GDI may batch drawing calls; the flush completes them before the pixels are read straight
    // from memory.
    GdiFlush();
    std::ofstream out(platform::toPath(path), std::ios::binary | std::ios::trunc);
    out << bmpHeader(width, height);
    out.write(static_cast<const char*>(bits), static_cast<std::streamsize>(4) * width * height);
    SelectObject(mem, old);
  }
  if (dib) DeleteObject(dib);
  if (mem) DeleteDC(mem);
  ReleaseDC(a.mainWindow, windowDc);
  a.zoomX = zoomX;
  a.zoomY = zoomY;
  noteShutdownReason("the panel picture was written");
  DestroyWindow(a.mainWindow);
}

}  // namespace qelt
