/*
 * Checks the Windows picture decoders, the bitmap header used for drawing pictures, and the
 * copying of a screen area. Most decoder tests take a fixture or a file written to a temporary
 * directory and pass the same bytes through decodeImageBytes and decodeImageFile, which must
 * agree. Expected pixels are 0xAARRGGBB, row by row from the top, with colours not multiplied by
 * alpha. Refused or damaged input must give an invalid picture rather than an exception. The last
 * test needs a real desktop: it shows a window, handles its messages on the test's own thread and
 * compares the copied pixels with the painted colours.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "pictures.hpp"
#include "recognition/images.hpp"
#include "recognition/images_win32.hpp"
#include "support/temp_dir.hpp"

namespace qelt {
namespace {

namespace fs = std::filesystem;

fs::path fixture(const char* name) { return fs::path(QELT_SOURCE_DIR) / "tests" / "recognition" / "fixtures" / name; }

// A missing file reads as an empty string, so it surfaces later as a picture that does not decode.
std::string bytesOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each part must be 0 to 255, since nothing is masked and a larger value would spill into its
// neighbour. argb(128, 0, 255, 0) is 0x8000FF00.
uint32_t argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return a << 24 | r << 16 | g << 8 | b; }

// The six pixels the fixture script writes, 3 x 2.
const std::vector<uint32_t> kSixRgba = {argb(255, 255, 0, 0),     argb(128, 0, 255, 0),    argb(0, 0, 0, 255),
                                         argb(255, 255, 255, 255), argb(255, 16, 32, 48), argb(64, 200, 100, 50)};

// Gives the expected pixels for formats stored without alpha: 0x8000FF00 becomes 0xFF00FF00, with
// the colour untouched. The parameter is a copy, so the shared constant stays as it is.
std::vector<uint32_t> opaque(std::vector<uint32_t> pixels) {
  for (auto& p : pixels) p |= 0xFF000000u;
  return pixels;
}

// Compares the four bytes one at a time, alpha included. The casts to int matter: an unsigned 10 -
// 12 would wrap round to a huge number instead of giving -2.
bool closeTo(uint32_t a, uint32_t b, int tolerance) {
  for (int shift = 0; shift < 32; shift += 8)
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance)
      return false;
  return true;
}

struct Decoded {
  PixelBuffer fromBytes;
  PixelBuffer fromFile;
};

Decoded decodeBoth(const fs::path& file) {
  const std::string bytes = bytesOf(file);
  return {decodeImageBytes(bytes.data(), bytes.size()), decodeImageFile(file.wstring())};
}

TEST(DecodeImage, FormatsToStraightArgb) {
  test::TempDir tmp;
  // The third pixel is blue with alpha 0. A decoder that passed through premultiplied colours
  // would turn it into plain zero, so it guards the promise of straight alpha.
  const PixelBuffer six{3, 2, kSixRgba};
  test::writeBytes(tmp.sub(L"six24.bmp"), test::bmpFile(six, 24));
  test::writeBytes(tmp.sub(L"six32 top-down.bmp"), test::bmpFile(six, 32, true));
  // The non-ASCII name shows that the path stays wide all the way to the file being opened.
  test::writeBytes(tmp.sub(L"英雄截图.bmp"), test::bmpFile(six, 24));
  const struct {
    const char* name;
    fs::path file;
    std::vector<uint32_t> pixels;
  } cases[] = {
      {"PNG with alpha", fixture("six_rgba.png"), kSixRgba},
      {"24-bit PNG", fixture("six_rgb24.png"), opaque(kSixRgba)},
      {"paletted PNG", fixture("six_palette.png"), opaque(kSixRgba)},
      {"grey PNG", fixture("six_gray.png"),
       {argb(255, 0, 0, 0), argb(255, 100, 100, 100), argb(255, 200, 200, 200), argb(255, 50, 50, 50),
        argb(255, 150, 150, 150), argb(255, 250, 250, 250)}},
      {"24-bit BMP", tmp.sub(L"six24.bmp"), opaque(kSixRgba)},
      {"32-bit top-down BMP", tmp.sub(L"six32 top-down.bmp"), opaque(kSixRgba)},
      {"Chinese file name", tmp.sub(L"英雄截图.bmp"), opaque(kSixRgba)},
  };
  for (const auto& c : cases) {
    const Decoded d = decodeBoth(c.file);
    // Pointers are listed because an initializer list of buffers would copy both pictures.
    for (const PixelBuffer* p : {&d.fromBytes, &d.fromFile}) {
      ASSERT_TRUE(isValid(*p)) << c.name;
      EXPECT_EQ(p->width, 3) << c.name;
      EXPECT_EQ(p->height, 2) << c.name;
      EXPECT_EQ(p->pixels, c.pixels) << c.name;
    }
  }
}

TEST(DecodeImage, LossyAndAnimatedFormats) {
  // Listed top left, top right, bottom left, bottom right, the same order as the centres read
  // below.
  const uint32_t quadrants[] = {argb(255, 0xc8, 0x32, 0x14), argb(255, 0x14, 0xc8, 0x32), argb(255, 0x14, 0x32, 0xc8),
                                argb(255, 0xf0, 0xf0, 0xf0)};
  const struct {
    // JPEG is lossy, so each channel may be off by 12; a GIF palette holds the colours exactly and
    // gets no slack.
    const char* file;
    int tolerance;
  } cases[] = {{"quadrants.jpg", 12}, {"quadrants_progressive.jpg", 12}, {"quadrants.gif", 0}};
  for (const auto& c : cases) {
    const Decoded d = decodeBoth(fixture(c.file));
    for (const PixelBuffer* p : {&d.fromBytes, &d.fromFile}) {
      ASSERT_TRUE(isValid(*p)) << c.file;
      // The size must be settled before the fixed indices below, which reach 24 * 32 + 24 = 792.
      ASSERT_EQ(p->width, 32) << c.file;
      ASSERT_EQ(p->height, 32) << c.file;
      // Samples sit in the middle of each 16 x 16 quadrant, away from the edges where JPEG blurs
      // neighbouring colours.
      const uint32_t centres[] = {p->pixels[8 * 32 + 8], p->pixels[8 * 32 + 24], p->pixels[24 * 32 + 8],
                                  p->pixels[24 * 32 + 24]};
      for (int q = 0; q < 4; ++q)
        EXPECT_TRUE(closeTo(centres[q], quadrants[q], c.tolerance)) << c.file << " quadrant " << q << std::hex << " "
                                                                 << centres[q];
    }
  }
}

TEST(DecodeImage, SizeLimits) {
  // Each buffer holds 49,152,000 pixels of four bytes, about 197 MB, and both are alive at once.
  const Decoded big = decodeBoth(fixture("big_16384x3000.png"));
  for (const PixelBuffer* p : {&big.fromBytes, &big.fromFile}) {
    ASSERT_TRUE(isValid(*p));
    EXPECT_EQ(p->width, 16384);
    EXPECT_EQ(p->height, 3000);
    EXPECT_EQ(p->pixels[0], 0xFF000000u);
    // Row 1, column 1. A wrong row stride would most likely miss this lone expected white.
    EXPECT_EQ(p->pixels[16384 + 1], 0xFFFFFFFFu);
    EXPECT_EQ(p->pixels.back(), 0xFF000000u);
  }
  // The first file breaks only the side limit, the second only the limit on the number of pixels.
  for (const char* name : {"wide_16385x1.png", "many_10000x5001.png"}) {
    const Decoded d = decodeBoth(fixture(name));
    EXPECT_FALSE(isValid(d.fromBytes)) << name;
    EXPECT_FALSE(isValid(d.fromFile)) << name;
    EXPECT_EQ(d.fromBytes.pixels.size(), 0u) << name;
  }
}

// The header is read before decoding: what it does not tell (or tells within the limits) still decodes,
// and a picture it says is too large is refused without a decoder.
TEST(DecodeImage, SizeFromTheHeader) {
  test::TempDir tmp;
  const std::string jpeg = bytesOf(fixture("quadrants.jpg"));
  // Metadata before the frame header: application segments of 64 KiB each and a comment.
  std::string segment = "\xFF\xEF" + std::string{static_cast<char>(0xFF), static_cast<char>(0xFE)};
  // The length field 0xFFFE is 65534, and the two marker bytes bring the segment to 65536. The
  // filler holds no 0xFF, so nothing inside can pass for a marker.
  segment.resize(65536, '\x55');
  // The length 6 counts its own two bytes and the four letters.
  const std::string comment("\xFF\xFE\x00\x06note", 8);
  std::string manySegments;
  // 18 segments of 65536 bytes make 1,179,648 bytes.
  for (int i = 0; i < 18; ++i) manySegments += segment;
  // 33 x 1 pixels at 24 bits: 154 bytes in all.
  std::string huge = test::bmpFile(test::flatPicture(33, 1, 0), 24);
  // In a BMP the width lies at byte 18 and the height at 22, both little-endian; 30 75 00 00 is
  // 30000. The pixel data stays at its 100 bytes, so the claim is far larger than the file.
  huge.replace(18, 8, std::string("\x30\x75\0\0\x30\x75\0\0", 8));
  const PixelBuffer six{3, 2, kSixRgba};
  // Metadata goes in after the first two bytes of the JPEG, because the start marker must stay in
  // front.
  const struct {
    const char* name;
    std::string bytes;
    int32_t width, height;  // 0: refused
  } cases[] = {
      {"JPEG with metadata first", jpeg.substr(0, 2) + segment + comment + jpeg.substr(2), 32, 32},
      // The file's size lies past the part of it the header reading looks at: the decoder decides.
      {"JPEG with 1.1 MiB of metadata first", jpeg.substr(0, 2) + manySegments + jpeg.substr(2), 32, 32},
      {"top-down BMP", test::bmpFile(six, 32, true), 3, 2},
      {"BMP claiming 30000 x 30000 in 154 bytes", huge, 0, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    // These files have no extension, so the format must be recognised from the content.
    const auto file = tmp.sub(L"header" + std::to_wstring(n++));
    test::writeBytes(file, c.bytes);
    // The list owns both pictures for the length of the loop, so the reference stays valid.
    for (const PixelBuffer& p : {decodeImageBytes(c.bytes.data(), c.bytes.size()), decodeImageFile(file.wstring())}) {
      EXPECT_EQ(p.width, c.width) << c.name;
      EXPECT_EQ(p.height, c.height) << c.name;
      EXPECT_EQ(isValid(p), c.width > 0) << c.name;
    }
  }
}

TEST(DecodeImage, DamagedInputGivesNoPicture) {
  test::TempDir tmp;
  const std::string png = bytesOf(fixture("six_rgba.png"));
  const std::string jpeg = bytesOf(fixture("quadrants.jpg"));
  // The 33-byte cut keeps the 8-byte signature and the whole 25-byte header chunk, so the size can
  // be read and the failure must come from the missing data.
  const std::string cases[] = {
      "",
      png.substr(0, 8),                // signature only
      png.substr(0, png.size() / 2),   // cut inside the image data
      png.substr(0, 33),               // header, no data
      jpeg.substr(0, 20),
      "BM" + std::string(60, '\0'),
      std::string("\x89PNG\r\n\x1a\n") + std::string(200, '\xEE'),
      "plain text, no picture at all",
  };
  int n = 0;
  for (const auto& bytes : cases) {
    EXPECT_FALSE(isValid(decodeImageBytes(bytes.data(), bytes.size()))) << "case " << n;
    // The counter moves on here, which is why the file message below subtracts 1.
    const auto file = tmp.sub(L"damaged" + std::to_wstring(n++) + L".png");
    test::writeBytes(file, bytes);
    EXPECT_FALSE(isValid(decodeImageFile(file.wstring()))) << "file case " << n - 1;
  }
  // A null pointer with a length, a real pointer with length 0, then a missing file, a directory
  // and an empty path: each must give no picture.
  EXPECT_FALSE(isValid(decodeImageBytes(nullptr, 100)));
  EXPECT_FALSE(isValid(decodeImageBytes(png.data(), 0)));
  EXPECT_FALSE(isValid(decodeImageFile(tmp.sub(L"missing.png").wstring())));
  EXPECT_FALSE(isValid(decodeImageFile(tmp.wide())));
  EXPECT_FALSE(isValid(decodeImageFile(L"")));
}

TEST(PictureBitmapInfo, TopDownThirtyTwoBit) {
  const BITMAPINFO info = pictureBitmapInfo(91, 73);
  EXPECT_EQ(info.bmiHeader.biSize, 40u);
  EXPECT_EQ(info.bmiHeader.biWidth, 91);
  // The negative height tells GDI that the first row in memory is the top one, as in PixelBuffer.
  // A positive one would show the picture upside down.
  EXPECT_EQ(info.bmiHeader.biHeight, -73);
  EXPECT_EQ(info.bmiHeader.biPlanes, 1);
  EXPECT_EQ(info.bmiHeader.biBitCount, 32);
  EXPECT_EQ(info.bmiHeader.biCompression, static_cast<DWORD>(BI_RGB));
  // Zero is permitted here for uncompressed BI_RGB bitmaps.
  EXPECT_EQ(info.bmiHeader.biSizeImage, 0u);
  EXPECT_EQ(info.bmiHeader.biClrUsed, 0u);
}

TEST(CaptureScreenRect, RefusesSizesWithoutTouchingGdi) {
  // The third rectangle has its right edge left of its left edge. The last one is 4,294,967,295
  // wide, which overflows a 32-bit subtraction, so the width has to be worked out in a wider type.
  const ScreenRect cases[] = {{0, 0, 0, 10}, {0, 0, 10, 0}, {5, 5, 4, 10}, {0, 0, 16385, 1}, {0, 0, 1, 16385},
                              {INT32_MIN, 0, INT32_MAX, 10}};
  for (const auto& r : cases) EXPECT_FALSE(isValid(captureScreenRect(r))) << r.left << "," << r.right;
}

// A top-most window painted in four flat quadrants, to be copied back from the screen.
const COLORREF kQuadrants[] = {RGB(200, 40, 20), RGB(20, 200, 40), RGB(20, 40, 200), RGB(240, 240, 240)};

// BeginPaint and EndPaint also mark the window as painted. Without them WM_PAINT would keep coming
// back and the loop in pumpMessages would not end.
LRESULT CALLBACK paintedWindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message != WM_PAINT) return DefWindowProcW(window, message, w, l);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(window, &ps);
  RECT client;
  GetClientRect(window, &client);
  // The 200 x 100 window splits at 100 and 50. The parts follow the order of kQuadrants, which the
  // probes in the test rely on.
  const LONG mx = client.right / 2;
  const LONG my = client.bottom / 2;
  const RECT parts[] = {{0, 0, mx, my}, {mx, 0, client.right, my}, {0, my, mx, client.bottom},
                        {mx, my, client.right, client.bottom}};
  for (int i = 0; i < 4; ++i) {
    HBRUSH brush = CreateSolidBrush(kQuadrants[i]);
    FillRect(dc, &parts[i], brush);
    // FillRect is done with the brush by now, and a brush left alive would leak a GDI object on
    // each repaint.
    DeleteObject(brush);
  }
  EndPaint(window, &ps);
  return 0;
}

// Empties the queue and returns at once instead of waiting. It sees only windows of the calling
// thread, so it must run on the one that created the window.
void pumpMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// A COLORREF keeps red in the lowest byte, the reverse of a pixel here: RGB(200, 40, 20) is
// 0x001428C8 and becomes 0xFFC82814.
uint32_t rgbOf(COLORREF c) { return 0xFF000000u | GetRValue(c) << 16 | GetGValue(c) << 8 | GetBValue(c); }

TEST(CaptureScreenRect, CopiesAPaintedWindow) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = paintedWindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"QeltCaptureTest";
  RegisterClassW(&wc);
  // A bare popup has no frame, so the painted area is the full 200 x 100. Top-most keeps ordinary
  // windows from covering it during the copy.
  HWND window = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"QeltCaptureTest", L"capture", WS_POPUP | WS_VISIBLE,
                                120, 80, 200, 100, nullptr, nullptr, wc.hInstance, nullptr);
  ASSERT_NE(window, nullptr);
  // Sends the first WM_PAINT directly, without waiting for the message loop.
  UpdateWindow(window);
  // The window reaches the screen asynchronously under an X server: look until it shows, give up after 10 s.
  const ScreenRect area{120, 80, 320, 180};
  PixelBuffer shot;
  auto matches = [&] {
    // The size is checked first because the probes index up to 75 * 200 + 150 = 15150.
    if (!isValid(shot) || shot.width != 200 || shot.height != 100) return false;
    const uint32_t probes[] = {shot.pixels[25 * 200 + 50], shot.pixels[25 * 200 + 150], shot.pixels[75 * 200 + 50],
                               shot.pixels[75 * 200 + 150]};
    // Alpha is forced to 255 before comparing, so only the colours count.
    for (int i = 0; i < 4; ++i)
      if ((probes[i] | 0xFF000000u) != rgbOf(kQuadrants[i])) return false;
    return true;
  };
  // The steady clock is not moved by changes to the system time, so the limit stays 10 s.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    // Messages are handled on each round, so a repaint requested while waiting still reaches the
    // window before the next copy.
    pumpMessages();
    shot = captureScreenRect(area);
    if (matches()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  // Judges the last copy taken, whether the loop ended by a match or by the deadline.
  EXPECT_TRUE(matches());
  EXPECT_EQ(shot.width, 200);
  EXPECT_EQ(shot.height, 100);

  // A rectangle reaching past the screen's corner still gives a picture of the asked size.
  const PixelBuffer corner = captureScreenRect({-10, -10, 30, 30});
  EXPECT_TRUE(isValid(corner));
  // 30 - (-10) = 40, the part off the screen included.
  EXPECT_EQ(corner.width, 40);
  // The window goes first, because a class can't be unregistered while a window of it exists.
  DestroyWindow(window);
  UnregisterClassW(L"QeltCaptureTest", wc.hInstance);
}

}  // namespace
}  // namespace qelt
