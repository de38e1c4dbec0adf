// The update dialog: what the new release brings (the manifest's notes, as the signature vouched for
// them), the size, what happens next, and two buttons. A small modal window of class "QeltUpdateDialog"
// with its own loop and the panel disabled, like the platform-path dialog.
#include <windows.h>

#include <string>

#include "app/dialogs/dialog_controls_win32.hpp"
#include "app/dialogs/dialogs.hpp"
#include "common/text.hpp"
#include "state/app_state.hpp"
#include "update/update_rules.hpp"

namespace qelt {
namespace {

constexpr wchar_t kClassName[] = L"QeltUpdateDialog";
constexpr int kWidth = 520;
// Client size in design units. The buttons end at 380 + 120 = 500 across and 276 + 34 = 310 down,
// which leaves a margin of 20 at the right and at the bottom.
constexpr int kHeight = 330;
constexpr COLORREF kTextColour = 0x20231E;

// offer points at the caller's manifest, which must live as long as the window. choice starts as
// Later, so that is also the answer when the window cannot be created or the loop ends on a quit
// message.
struct UpdateDialog {
  const UpdateManifest* offer = nullptr;
  VersionNumber running;
  bool portable = false;
  HFONT font = nullptr;
  HWND yes = nullptr;
  bool done = false;
  UpdateChoice choice = UpdateChoice::Later;
};

UpdateDialog* recordOf(HWND window) { return reinterpret_cast<UpdateDialog*>(GetWindowLongPtrW(window, GWLP_USERDATA)); }

std::wstring wide(const VersionNumber& v) { return decodeUtf8(formatVersion(v)); }

// The edit control breaks lines at CR LF only.
std::wstring withCrLf(const std::wstring& text) {
  // Each line feed gains a carriage return in front, so the three characters a, LF, b become four.
  std::wstring out;
  for (wchar_t c : text) {
    if (c == L'\n') out += L'\r';
    out += c;
  }
  return out;
}

void onCreate(HWND window, UpdateDialog& d) {
  d.font = createDialogFont();
  // Taking a std::wstring lets callers pass joined text; the temporary lives until the call
  // returns, by when the control has its own copy.
  const auto add = [&](DWORD exStyle, const wchar_t* cls, const std::wstring& text, DWORD style, int id, int x, int y,
                       int w, int h) { return addDialogControl(window, d.font, exStyle, cls, text.c_str(), style, id, x, y, w, h); };
  add(0, L"STATIC", L"发现新版本 " + wide(d.offer->version) + L"（当前版本 " + wide(d.running) + L"）", 0, 0, 20, 16, 480, 26);
  add(0, L"STATIC", L"更新内容：", 0, 0, 20, 48, 480, 22);
  add(WS_EX_CLIENTEDGE, L"EDIT", withCrLf(d.offer->notes), ES_MULTILINE | ES_READONLY | WS_VSCROLL | WS_TABSTOP, 0, 20,
      72, 480, 130);
  // Only the text for an installed copy reads the installer's size; a portable copy is sent to the
  // download page instead.
  const std::wstring next =
      d.portable ? L"这是便携版（不是用安装程序安装的），无法自动更新。请在下载页面获取新版本，解压后替换本文件夹中的程序。"
                 : L"安装包 " + sizeText(d.offer->installer.size) +
                       L"，下载后会校验签名和完整性。更新时程序会退出，安装完成后自动重新启动。";
  add(0, L"STATIC", next, 0, 0, 20, 212, 480, 48);
  add(0, L"BUTTON", L"以后再说", WS_TABSTOP, IDCANCEL, 260, 276, 110, 34);
  // Both captions share IDOK; UpdateDialogProc turns it into OpenPage or Install from the portable
  // flag. The handle is kept for the focus.
  d.yes = add(0, L"BUTTON", d.portable ? L"打开下载页面" : L"立即更新", WS_TABSTOP | BS_DEFPUSHBUTTON, IDOK, 380, 276,
              120, 34);
}

// Every way of answering ends here: showUpdateDialog returns choice after the window is gone, and
// done stops its loop.
void finish(HWND window, UpdateDialog& d, UpdateChoice choice) {
  d.choice = choice;
  d.done = true;
  DestroyWindow(window);
}

LRESULT CALLBACK UpdateDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The pointer must be stored before WM_CREATE, where onCreate uses it; messages that come before
  // it is set get the default handling.
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  UpdateDialog* d = recordOf(window);
  if (!d) return DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
    case WM_CREATE: onCreate(window, *d); return 0;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) finish(window, *d, d->portable ? UpdateChoice::OpenPage : UpdateChoice::Install);
      else if (LOWORD(wParam) == IDCANCEL) finish(window, *d, UpdateChoice::Later);
      return 0;
    case WM_CLOSE: finish(window, *d, UpdateChoice::Later); return 0;
    case WM_ACTIVATE:
      // No last focus is kept here: each reactivation puts the focus on the confirming button,
      // even if the notes had it before.
      if (LOWORD(wParam) != WA_INACTIVE) SetFocus(d->yes);
      return 0;
    // A read-only edit control asks for its colours with this message too, so the notes look like
    // the labels.
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      SetBkColor(dc, GetSysColor(COLOR_WINDOW));
      SetTextColor(dc, kTextColour);
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
    }
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

RECT centredRect() {
  // At dpiScale 1.5 the client area is 780 by 495 pixels; AdjustWindowRectEx adds the caption and
  // frame around it.
  RECT r{0, 0, dialogPixels(kWidth), dialogPixels(kHeight)};
  AdjustWindowRectEx(&r, WS_CAPTION | WS_SYSMENU, FALSE, WS_EX_TOPMOST | WS_EX_DLGMODALFRAME);
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const int w = r.right - r.left;
  const int h = r.bottom - r.top;
  const int x = (work.left + work.right - w) / 2;
  const int y = (work.top + work.bottom - h) / 2;
  return {x, y, x + w, y + h};
}

}  // namespace

UpdateChoice showUpdateDialog(const UpdateManifest& offer, const VersionNumber& running, bool portable) {
  AppState& a = app();
  WNDCLASSW wc{};
  wc.lpfnWndProc = UpdateDialogProc;
  wc.hInstance = a.instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
  wc.lpszClassName = kClassName;
  RegisterClassW(&wc);  // fails harmlessly from the second time on
  UpdateDialog d;
  d.offer = &offer;
  d.running = running;
  d.portable = portable;
  const RECT r = centredRect();
  EnableWindow(a.mainWindow, FALSE);
  HWND window = CreateWindowExW(WS_EX_TOPMOST | WS_EX_DLGMODALFRAME, kClassName, L"QELT-SWAP 更新",
                                WS_CAPTION | WS_SYSMENU, r.left, r.top, r.right - r.left, r.bottom - r.top,
                                a.mainWindow, nullptr, a.instance, &d);
  if (window) {
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
    SetFocus(d.yes);
    // Tab, Enter and Esc go through the dialog manager; everything else, the panel's timers
    // included, is dispatched as usual.
    MSG msg;
    while (!d.done) {
      const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
      if (got == 0) {
        // The quit message was meant for the outer loop too, so it is put back.
        PostQuitMessage(static_cast<int>(msg.wParam));
        break;
      }
      if (got < 0) break;
      if (IsDialogMessageW(window, &msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    // Reached with a live window only after a quit message or an error; it goes before d and the
    // font it uses.
    if (IsWindow(window)) DestroyWindow(window);
  }
  if (d.font) DeleteObject(d.font);
  EnableWindow(a.mainWindow, TRUE);
  return d.choice;
}

}  // namespace qelt
