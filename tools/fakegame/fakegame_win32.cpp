// qelt-fakegame.exe: a stand-in for the game window in tests and the demo. A top-level window with a
// caption whose client area shows a picture at 1:1 from its origin (black where the picture ends),
// scripted by command lines from a command file and then standard input. Every answer, click and
// error is one UTF-8 line on standard output:
//   ready HWND X Y W H           once the window is shown (client rectangle in screen coordinates)
//   ok NAME [...]                a command done; window commands add X Y W H STATE
//   error NAME: WHY              a command refused (bad line, undecodable picture); the window goes on
//   click left|right|middle X Y  a button pressed, client coordinates
// The reader thread hands parsed commands to the UI thread as heap objects in posted messages, so the
// window keeps answering while the reader blocks; the end of input only ends the reading.
// windows.h first, objidl.h before gdiplus.h.
// clang-format off
#include <windows.h>
#include <windowsx.h>
#include <objidl.h>
#include <gdiplus.h>
// clang-format on

#include <cstdio>
#include <memory>
#include <thread>

#include "common/text.hpp"
#include "fakegame_script.hpp"
#include "platform/tool_main.hpp"
#include "recognition/images.hpp"
#include "recognition/images_win32.hpp"

using namespace qelt;

namespace {

constexpr UINT kCommandMessage = WM_APP + 1;  // lParam: a FakeCommand the receiver deletes
// No sizing border: the client size changes only by command, as a windowed game's does.
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD kExStyle = 0;

const char kUsage[] =
    "usage: qelt-fakegame.exe [--title T] [--class NAME] [--size WxH] [--pos X,Y] [--image PATH]\n"
    "                         [--commands FILE] [--no-activate] [--topmost]\n"
    "  --size is the client size (default 1600x900), --pos the screen position of the client origin\n"
    "  (default 40,40), --class the window class (default QeltFakeGame); --no-activate starts on top\n"
    "  without taking the foreground; --topmost stays above normal windows.\n"
    "  Commands, one a line, from FILE and then standard input:\n"
    "  show PATH | move X Y | resize W H | minimize | restore | front | back | title TEXT | where |\n"
    "  print-only on|off (black on the screen, the picture only to WM_PRINT/WM_PRINTCLIENT) |\n"
    "  sleep MS | close\n";

struct Game {
  HWND window = nullptr;
  PixelBuffer picture;
  bool printOnly = false;
  bool topmost = false;
};
Game game;

void printLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

RECT clientOnScreen(HWND w) {
  RECT r{};
  GetClientRect(w, &r);
  POINT origin{0, 0};
  ClientToScreen(w, &origin);
  OffsetRect(&r, origin.x, origin.y);
  return r;
}

// "X Y W H STATE" of the client area; STATE says what the capture of the real program looks at.
std::string describeWindow(HWND w) {
  RECT r = clientOnScreen(w);
  const char* state = IsIconic(w) ? "minimized" : GetForegroundWindow() == w ? "foreground" : "background";
  char text[96];
  std::snprintf(text, sizeof text, "%ld %ld %ld %ld %s", r.left, r.top, r.right - r.left, r.bottom - r.top, state);
  return text;
}

// Places the client area at (x, y) with size w x h. The frame is measured on the live window, so the
// client lands exactly even where the frame differs from what AdjustWindowRectEx predicts.
void placeClient(HWND window, int x, int y, int w, int h) {
  RECT frame{0, 0, w, h};
  AdjustWindowRectEx(&frame, kStyle, FALSE, kExStyle);
  SetWindowPos(window, nullptr, x + frame.left, y + frame.top, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
  RECT outer{};
  GetWindowRect(window, &outer);
  RECT client = clientOnScreen(window);
  const int dx = x - client.left;
  const int dy = y - client.top;
  const int dw = w - (client.right - client.left);
  const int dh = h - (client.bottom - client.top);
  if (dx != 0 || dy != 0 || dw != 0 || dh != 0)
    SetWindowPos(window, nullptr, outer.left + dx, outer.top + dy, outer.right - outer.left + dw,
                 outer.bottom - outer.top + dh, SWP_NOZORDER | SWP_NOACTIVATE);
}

void bringToFront(HWND w) {
  if (IsIconic(w)) ShowWindow(w, SW_RESTORE);
  // Topmost and back lifts it over every normal window even where the foreground lock refuses.
  SetWindowPos(w, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  if (!game.topmost) SetWindowPos(w, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  BringWindowToTop(w);
  SetForegroundWindow(w);
}

struct NextActive {
  HWND self;
  HWND found = nullptr;
};

BOOL CALLBACK findNextActive(HWND w, LPARAM data) {
  auto* next = reinterpret_cast<NextActive*>(data);
  const LONG_PTR ex = GetWindowLongPtrW(w, GWL_EXSTYLE);
  if (w == next->self || !IsWindowVisible(w) || IsIconic(w) ||
      (ex & (WS_EX_TOPMOST | WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW)))
    return TRUE;
  next->found = w;
  return FALSE;
}

// Behind every other window and no longer in the foreground, as after switching to another program:
// the next normal window takes the foreground, or the desktop when there is none.
void sendToBack(HWND w) {
  SetWindowPos(w, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  if (GetForegroundWindow() != w) return;
  NextActive next{w};
  EnumWindows(findNextActive, reinterpret_cast<LPARAM>(&next));
  SetForegroundWindow(next.found ? next.found : GetDesktopWindow());
}

bool showPicture(const std::wstring& path) {
  PixelBuffer picture = decodeImageFile(path);
  if (!isValid(picture)) return false;
  game.picture = std::move(picture);
  if (game.window) RedrawWindow(game.window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  return true;
}

void runCommand(HWND w, const FakeCommand& c) {
  const bool windowCommand = c.kind == FakeCommandKind::Move || c.kind == FakeCommandKind::Resize ||
                             c.kind == FakeCommandKind::Minimize || c.kind == FakeCommandKind::Restore ||
                             c.kind == FakeCommandKind::Front || c.kind == FakeCommandKind::Back ||
                             c.kind == FakeCommandKind::Where;
  if ((c.kind == FakeCommandKind::Move || c.kind == FakeCommandKind::Resize) && IsIconic(w)) {
    printLine("error " + c.name + ": the window is minimized (restore it first)");
    return;
  }
  switch (c.kind) {
    case FakeCommandKind::Show:
      if (!showPicture(c.text)) {
        printLine("error show: cannot decode the picture " + encodeUtf8(c.text));
        return;
      }
      printLine("ok show " + std::to_string(game.picture.width) + " " + std::to_string(game.picture.height));
      return;
    case FakeCommandKind::Move: {
      RECT r = clientOnScreen(w);
      placeClient(w, c.a, c.b, r.right - r.left, r.bottom - r.top);
      break;
    }
    case FakeCommandKind::Resize: {
      RECT r = clientOnScreen(w);
      placeClient(w, r.left, r.top, c.a, c.b);
      break;
    }
    case FakeCommandKind::Minimize:
      ShowWindow(w, SW_MINIMIZE);
      break;
    case FakeCommandKind::Restore:
      ShowWindow(w, SW_RESTORE);
      break;
    case FakeCommandKind::Front:
      bringToFront(w);
      break;
    case FakeCommandKind::Back:
      sendToBack(w);
      break;
    case FakeCommandKind::Title:
      SetWindowTextW(w, c.text.c_str());
      break;
    case FakeCommandKind::PrintOnly:
      game.printOnly = c.a != 0;
      RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
      break;
    case FakeCommandKind::Where:
    case FakeCommandKind::Sleep:  // the reader has slept already
      break;
    case FakeCommandKind::Close:
      printLine("ok close");
      DestroyWindow(w);
      return;
    case FakeCommandKind::Invalid:
      printLine("error " + c.name + ": " + c.error);
      return;
  }
  printLine("ok " + c.name + (windowCommand ? " " + describeWindow(w) : std::string()));
}

// The picture at 1:1 from the client origin, black beyond it.
void drawClient(HWND w, HDC dc, bool withPicture) {
  RECT client{};
  GetClientRect(w, &client);
  const PixelBuffer& p = game.picture;
  const int saved = SaveDC(dc);
  if (withPicture && isValid(p)) {
    BITMAPINFO info = pictureBitmapInfo(p.width, p.height);
    StretchDIBits(dc, 0, 0, p.width, p.height, 0, 0, p.width, p.height, p.pixels.data(), &info, DIB_RGB_COLORS,
                  SRCCOPY);
    ExcludeClipRect(dc, 0, 0, p.width, p.height);
  }
  FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  RestoreDC(dc, saved);
}

void onPaint(HWND w) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(w, &ps);
  // A game drawn where screen copies do not see it shows black to them.
  drawClient(w, dc, !game.printOnly);
  EndPaint(w, &ps);
}

void onClick(const char* button, LPARAM lParam) {
  printLine(std::string("click ") + button + " " + std::to_string(GET_X_LPARAM(lParam)) + " " +
            std::to_string(GET_Y_LPARAM(lParam)));
}

LRESULT CALLBACK windowProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT:
      onPaint(w);
      return 0;
    case WM_ERASEBKGND:
      return 1;  // the paint covers the whole client area
    case WM_PRINTCLIENT:
      drawClient(w, reinterpret_cast<HDC>(wParam), true);
      return 0;
    case WM_LBUTTONDOWN:
      onClick("left", lParam);
      return 0;
    case WM_RBUTTONDOWN:
      onClick("right", lParam);
      return 0;
    case WM_MBUTTONDOWN:
      onClick("middle", lParam);
      return 0;
    case kCommandMessage: {
      std::unique_ptr<FakeCommand> command(reinterpret_cast<FakeCommand*>(lParam));
      runCommand(w, *command);
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(w, message, wParam, lParam);
}

// Returns false when the window is gone, so reading can stop.
bool handOver(HWND w, const std::string& line) {
  std::optional<FakeCommand> command = parseFakeCommand(line);
  if (!command) return true;
  if (command->kind == FakeCommandKind::Sleep) Sleep(static_cast<DWORD>(command->a));
  auto* heap = new FakeCommand(std::move(*command));
  if (PostMessageW(w, kCommandMessage, 0, reinterpret_cast<LPARAM>(heap))) return true;
  delete heap;
  return false;
}

void readCommands(HWND w, std::string fileText) {
  size_t start = 0;
  while (start < fileText.size()) {
    size_t end = fileText.find('\n', start);
    if (end == std::string::npos) end = fileText.size();
    if (!handOver(w, fileText.substr(start, end - start))) return;
    start = end + 1;
  }
  std::string line;
  int ch = 0;
  while ((ch = std::fgetc(stdin)) != EOF) {
    if (ch != '\n') {
      // One byte past the limit is kept, so the parser refuses the line without holding all of it.
      if (line.size() <= kFakeMaxLineBytes) line.push_back(static_cast<char>(ch));
      continue;
    }
    if (!handOver(w, line)) return;
    line.clear();
  }
  if (!line.empty()) handOver(w, line);
}

bool readWholeFile(const std::wstring& path, std::string& out) {
  FILE* f = _wfopen(path.c_str(), L"rb");
  if (!f) return false;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

int runGame(const FakeGameOptions& options, std::string commandText) {
  SetProcessDPIAware();  // client pixels are screen pixels at any DPI, as the picture must be 1:1
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = windowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = options.className.c_str();
  if (!RegisterClassExW(&wc)) {
    std::fprintf(stderr, "qelt-fakegame: cannot register the window class\n");
    return 1;
  }
  game.topmost = options.topmost;
  RECT frame{0, 0, options.clientWidth, options.clientHeight};
  AdjustWindowRectEx(&frame, kStyle, FALSE, kExStyle);
  HWND w = CreateWindowExW(kExStyle | (options.topmost ? WS_EX_TOPMOST : 0), options.className.c_str(),
                           options.title.c_str(), kStyle, options.clientX + frame.left,
                           options.clientY + frame.top, frame.right - frame.left, frame.bottom - frame.top, nullptr,
                           nullptr, instance, nullptr);
  if (!w) {
    std::fprintf(stderr, "qelt-fakegame: cannot create the window\n");
    return 1;
  }
  game.window = w;
  placeClient(w, options.clientX, options.clientY, options.clientWidth, options.clientHeight);
  if (options.noActivate) {
    // Raised over the others as a pop-up from another program would be, the foreground left where it is.
    ShowWindow(w, SW_SHOWNOACTIVATE);
    SetWindowPos(w, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    UpdateWindow(w);
  } else {
    ShowWindow(w, SW_SHOWNORMAL);
    UpdateWindow(w);
    bringToFront(w);
  }

  RECT r = clientOnScreen(w);
  char ready[128];
  std::snprintf(ready, sizeof ready, "ready 0x%llx %ld %ld %ld %ld",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(w)), r.left, r.top, r.right - r.left,
                r.bottom - r.top);
  printLine(ready);
  if (!options.image.empty() && !isValid(game.picture))
    printLine("error image: cannot decode the picture " + encodeUtf8(options.image));

  // Blocked in a read at exit; the process ends it.
  std::thread(readCommands, w, std::move(commandText)).detach();
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}

}  // namespace

int toolMain(std::vector<std::wstring> args) {
  _setmode(_fileno(stdin), _O_BINARY);
  FakeGameOptions options;
  const std::string usageError = parseFakeGameOptions(args, options);
  if (!usageError.empty()) {
    std::fprintf(stderr, "qelt-fakegame: %s\n%s", usageError.c_str(), kUsage);
    return 2;
  }
  if (options.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::string commandText;
  if (!options.commands.empty() && !readWholeFile(options.commands, commandText)) {
    std::fprintf(stderr, "qelt-fakegame: cannot read the command file %s\n", encodeUtf8(options.commands).c_str());
    return 2;
  }

  Gdiplus::GdiplusStartupInput input;
  ULONG_PTR token = 0;
  if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok) {
    std::fprintf(stderr, "qelt-fakegame: GDI+ did not start\n");
    return 1;
  }
  if (!options.image.empty()) showPicture(options.image);
  const int code = runGame(options, std::move(commandText));
  Gdiplus::GdiplusShutdown(token);
  return code;
}
