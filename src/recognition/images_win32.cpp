// Decoding through the GDI+ flat interface (start-up has started GDI+) and screen capture through GDI.
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <cstring>
#include <new>
#include <string>

#include "platform/platform.hpp"
#include "recognition/image_header.hpp"
#include "recognition/images.hpp"
#include "recognition/images_win32.hpp"

namespace qelt {

namespace gp = Gdiplus::DllExports;

namespace {

// Disposes of a GDI+ image however its conversion ends.
struct DecodedImage {
  Gdiplus::GpBitmap* bitmap = nullptr;
  DecodedImage() = default;
  DecodedImage(const DecodedImage&) = delete;
  DecodedImage& operator=(const DecodedImage&) = delete;
  ~DecodedImage() {
    if (bitmap) gp::GdipDisposeImage(bitmap);
  }
};

// GDI+ converts every source format to straight 32-bit ARGB while locking, so one copy path serves
// paletted, 24-bit, grey and alpha pictures alike. It converts straight into the buffer returned, so
// the decoder's own copy and that one are all the picture ever takes.
PixelBuffer convertBitmap(Gdiplus::GpBitmap* bitmap) {
  UINT width = 0;
  UINT height = 0;
  if (gp::GdipGetImageWidth(bitmap, &width) != Gdiplus::Ok || gp::GdipGetImageHeight(bitmap, &height) != Gdiplus::Ok)
    return {};
  if (!pictureSizeAllowed(width, height)) return {};
  PixelBuffer out;
  out.pixels.resize(static_cast<size_t>(width) * height);
  Gdiplus::GpRect whole(0, 0, static_cast<INT>(width), static_cast<INT>(height));
  Gdiplus::BitmapData locked{};
  locked.Width = width;
  locked.Height = height;
  locked.Stride = static_cast<INT>(width * 4);
  locked.PixelFormat = PixelFormat32bppARGB;
  locked.Scan0 = out.pixels.data();
  if (gp::GdipBitmapLockBits(bitmap, &whole, Gdiplus::ImageLockModeRead | Gdiplus::ImageLockModeUserInputBuf,
                             PixelFormat32bppARGB, &locked) != Gdiplus::Ok)
    return {};
  gp::GdipBitmapUnlockBits(bitmap, &locked);
  out.width = static_cast<int32_t>(width);
  out.height = static_cast<int32_t>(height);
  return out;
}

// The start of the file, enough for its header to tell the picture's size.
bool fileHeaderAllowed(const std::wstring& path) {
  platform::InputFile file;
  if (!file.open(path)) return true;  // the decoder reports what is wrong with it
  std::string head(kImageHeaderProbeBytes, '\0');
  size_t have = 0;
  while (have < head.size()) {
    const int64_t n = file.read(head.data() + have, head.size() - have);
    if (n <= 0) break;
    have += static_cast<size_t>(n);
  }
  return declaredSizeAllowed(declaredImageSize(reinterpret_cast<const unsigned char*>(head.data()), have));
}

}  // namespace

BITMAPINFO pictureBitmapInfo(int32_t width, int32_t height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

// A picture too large for the memory left is no picture, as any other that cannot be decoded: the
// callers are window procedures, which no exception may leave.
PixelBuffer decodeImageBytes(const void* bytes, size_t count) {
  if (bytes == nullptr || count == 0) return {};
  if (!declaredSizeAllowed(declaredImageSize(static_cast<const unsigned char*>(bytes), count))) return {};
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, count);
  if (block == nullptr) return {};
  void* target = GlobalLock(block);
  if (target == nullptr) {
    GlobalFree(block);
    return {};
  }
  std::memcpy(target, bytes, count);
  GlobalUnlock(block);
  IStream* stream = nullptr;
  if (FAILED(CreateStreamOnHGlobal(block, TRUE, &stream)) || stream == nullptr) {
    GlobalFree(block);
    return {};
  }
  PixelBuffer out;
  try {
    DecodedImage image;
    if (gp::GdipCreateBitmapFromStream(stream, &image.bitmap) == Gdiplus::Ok && image.bitmap != nullptr)
      out = convertBitmap(image.bitmap);
  } catch (const std::bad_alloc&) {
  }
  stream->Release();
  return out;
}

PixelBuffer decodeImageFile(const std::wstring& path) {
  try {
    if (!fileHeaderAllowed(path)) return {};
    DecodedImage image;
    if (gp::GdipCreateBitmapFromFile(path.c_str(), &image.bitmap) != Gdiplus::Ok || image.bitmap == nullptr) return {};
    return convertBitmap(image.bitmap);
  } catch (const std::bad_alloc&) {
    return {};
  }
}

namespace {

// The section the screen is copied into, selected into a memory DC and kept
// for the next copy of the same size: the capture step copies the same area
// every tick, and a new section each time means fresh pages to map and clear,
// and a new DC to select it into.
struct CopyTarget {
  HDC dc = nullptr;
  HBITMAP section = nullptr;
  HGDIOBJ original = nullptr;
  void* bits = nullptr;
  int32_t width = 0;
  int32_t height = 0;

  void release() {
    if (dc && original) SelectObject(dc, original);
    if (section) DeleteObject(section);
    if (dc) DeleteDC(dc);
    *this = CopyTarget{};
  }
  ~CopyTarget() { release(); }
};

CopyTarget* copyTarget(CopyTarget& kept, HDC screen, int32_t w, int32_t h) {
  if (kept.dc && kept.width == w && kept.height == h) return &kept;
  kept.release();
  kept.dc = CreateCompatibleDC(screen);
  BITMAPINFO info = pictureBitmapInfo(w, h);
  if (kept.dc) kept.section = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &kept.bits, nullptr, 0);
  if (!kept.section || !kept.bits) {
    kept.release();
    return nullptr;
  }
  kept.original = SelectObject(kept.dc, kept.section);
  kept.width = w;
  kept.height = h;
  return &kept;
}

}  // namespace

bool captureScreenRect(const ScreenRect& rect, PixelBuffer& into) {
  const int64_t width = static_cast<int64_t>(rect.right) - rect.left;
  const int64_t height = static_cast<int64_t>(rect.bottom) - rect.top;
  into.width = into.height = 0;
  into.pixels.clear();  // keeps the capacity for the next copy
  if (width < 1 || width > kMaxPictureSide || height < 1 || height > kMaxPictureSide) return false;
  const auto w = static_cast<int32_t>(width);
  const auto h = static_cast<int32_t>(height);
  HDC screen = GetDC(nullptr);
  if (screen == nullptr) return false;
  thread_local CopyTarget kept;
  // Without CAPTUREBLT: with it Windows hides and redraws the mouse pointer on
  // every copy, and the pointer blinks over the game at the tick's rate.
  if (CopyTarget* target = copyTarget(kept, screen, w, h);
      target && BitBlt(target->dc, 0, 0, w, h, screen, rect.left, rect.top, SRCCOPY)) {
    GdiFlush();
    const auto* bits = static_cast<const uint32_t*>(target->bits);
    try {
      into.pixels.assign(bits, bits + static_cast<size_t>(w) * h);  // one pass: no zero fill before the copy
      into.width = w;
      into.height = h;
    } catch (const std::bad_alloc&) {
      into.pixels = {};
    }
  }
  ReleaseDC(nullptr, screen);
  return isValid(into);
}

PixelBuffer captureScreenRect(const ScreenRect& rect) {
  PixelBuffer out;
  captureScreenRect(rect, out);
  return out;
}

PixelBuffer printWindowArea(HWND window, const PixelRect& area) {
  RECT client{};
  if (!window || !GetClientRect(window, &client)) return {};
  const int64_t width = client.right, height = client.bottom;
  if (width < 1 || width > kMaxPictureSide || height < 1 || height > kMaxPictureSide) return {};
  const auto w = static_cast<int32_t>(width);
  const auto h = static_cast<int32_t>(height);
  const int32_t aw = area.right - area.left, ah = area.bottom - area.top;
  if (aw < 1 || ah < 1 || area.left < 0 || area.top < 0 || area.right > w || area.bottom > h) return {};
  HDC screen = GetDC(nullptr);
  if (screen == nullptr) return {};
  PixelBuffer out;
  // Not kept, unlike the screen copy's: prints are rare, and one of a whole
  // game window (8 MB at 1920 x 1080) would stay resident for good.
  CopyTarget fresh;
  if (CopyTarget* target = copyTarget(fresh, screen, w, h)) {
    // The client area alone, at the bitmap's corner. PW_RENDERFULLCONTENT
    // (Windows 8.1 and later) takes the composed picture, also of windows
    // drawn through DirectX; older systems refuse the flag.
    if (PrintWindow(window, target->dc, PW_CLIENTONLY | PW_RENDERFULLCONTENT) ||
        PrintWindow(window, target->dc, PW_CLIENTONLY)) {
      GdiFlush();
      out.width = aw;
      out.height = ah;
      out.pixels.resize(static_cast<size_t>(aw) * ah);
      const auto* bits = static_cast<const uint32_t*>(target->bits);
      for (int32_t y = 0; y < ah; ++y)
        std::memcpy(out.pixels.data() + static_cast<size_t>(y) * aw,
                    bits + static_cast<size_t>(area.top + y) * w + area.left, static_cast<size_t>(aw) * 4);
    }
  }
  ReleaseDC(nullptr, screen);
  return out;
}

}  // namespace qelt
