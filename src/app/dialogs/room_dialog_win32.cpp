// The room dialog: create a room, join one by its code, copy the code, undo a
// pairing, leave. It owns no room state: it reads roomView, calls the room
// worker, and refreshes its status label every 300 ms while it is open. It
// runs its own modal loop with the panel disabled, like a system dialog box.
#include <windows.h>

#include <cstring>
#include <string>

#include "app/dialogs/dialog_controls_win32.hpp"
#include "app/dialogs/dialogs.hpp"
#include "app/room_tick_win32.hpp"
#include "common/text.hpp"
#include "platform/platform.hpp"
#include "room/room_status.hpp"
#include "state/app_state.hpp"

namespace qelt {
namespace {

constexpr wchar_t kClassName[] = L"QeltRoomDialog";
constexpr int kCodeField = 100;
constexpr int kJoin = 101;
constexpr int kCreate = 102;
constexpr int kCopy = 103;
constexpr int kUnpair = 104;
constexpr int kLeave = 105;
constexpr int kClose = IDCANCEL;  // 2: Esc arrives as this command too
constexpr UINT_PTR kStatusTimer = 1;
constexpr UINT kStatusEveryMs = 300;
// The wrong-length message would be gone at the next refresh; it stays this long.
constexpr uint64_t kMessageHoldMs = 3000;
// Wide enough for a pasted code with spaces around or inside it; join reads this much.
constexpr int kCodeFieldLimit = 31;

struct RoomDialog {
  HWND codeField = nullptr;
  HWND statusLabel = nullptr;
  HFONT font = nullptr;
  bool done = false;
  uint64_t messageUntil = 0;  // until then the refresh leaves the label alone
  HWND lastFocus = nullptr;   // the control to give the focus back to on reactivation
};

struct Control {
  const wchar_t* className;
  const wchar_t* text;
  DWORD style;
  int x, y, w, h;
  int id;
};

RoomDialog* recordOf(HWND window) { return reinterpret_cast<RoomDialog*>(GetWindowLongPtrW(window, GWLP_USERDATA)); }

HWND addControl(HWND window, HFONT font, const Control& c, DWORD exStyle = 0) {
  return addDialogControl(window, font, exStyle, c.className, c.text, c.style, c.id, c.x, c.y, c.w, c.h);
}

void onCreate(HWND window, RoomDialog& d) {
  d.font = createDialogFont();
  const std::wstring code = decodeUtf8(app().roomView.roomCode);
  const std::wstring status = composeRoomStatus(app().roomView);
  addControl(window, d.font, {L"STATIC", L"与开黑队友加入同一个房间（最多 5 人）", 0, 20, 18, 530, 26, 0});
  d.codeField = addControl(window, d.font,
                           {L"EDIT", code.c_str(), WS_TABSTOP | ES_UPPERCASE | ES_AUTOHSCROLL, 20, 58, 270, 33,
                            kCodeField},
                           WS_EX_CLIENTEDGE);
  addControl(window, d.font, {L"BUTTON", L"加入房间", WS_TABSTOP, 305, 58, 110, 33, kJoin});
  addControl(window, d.font, {L"BUTTON", L"创建房间", WS_TABSTOP, 430, 58, 110, 33, kCreate});
  d.statusLabel = addControl(window, d.font, {L"STATIC", status.c_str(), 0, 20, 112, 520, 108, 0});
  addControl(window, d.font, {L"BUTTON", L"复制房间码", WS_TABSTOP, 20, 240, 118, 34, kCopy});
  addControl(window, d.font, {L"BUTTON", L"解除配对", WS_TABSTOP, 150, 240, 118, 34, kUnpair});
  addControl(window, d.font, {L"BUTTON", L"退出房间", WS_TABSTOP, 280, 240, 118, 34, kLeave});
  addControl(window, d.font, {L"BUTTON", L"关闭", WS_TABSTOP | BS_DEFPUSHBUTTON, 420, 240, 120, 34, kClose});
  SendMessageW(d.codeField, EM_LIMITTEXT, kCodeFieldLimit, 0);
  SetTimer(window, kStatusTimer, kStatusEveryMs, nullptr);
}

void onTimer(RoomDialog& d) {
  if (platform::tickCount64() < d.messageUntil) return;
  const std::wstring text = composeRoomStatus(app().roomView);
  wchar_t shown[1024] = {};
  const int n = GetWindowTextW(d.statusLabel, shown, 1024);
  if (std::wstring_view(shown, static_cast<size_t>(n)) != text) SetWindowTextW(d.statusLabel, text.c_str());
}

void onJoin(RoomDialog& d) {
  wchar_t typed[kCodeFieldLimit + 1] = {};
  const int n = GetWindowTextW(d.codeField, typed, kCodeFieldLimit + 1);
  std::wstring code;
  if (!roomCodeFromTyped(std::wstring_view(typed, static_cast<size_t>(n)), code)) {
    SetWindowTextW(d.statusLabel, kWrongCodeLengthText);
    d.messageUntil = platform::tickCount64() + kMessageHoldMs;
    return;
  }
  d.messageUntil = 0;
  PublishNow();
  app().room.StartRoom(true, encodeUtf8(code));
}

void onCreateRoom(RoomDialog& d) {
  d.messageUntil = 0;
  PublishNow();
  app().room.StartRoom(false, "");
}

void copyRoomCode(HWND window) {
  const std::string& code = app().roomView.roomCode;
  if (code.empty() || !OpenClipboard(window)) return;
  const std::wstring text = decodeUtf8(code);
  const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
  void* target = block ? GlobalLock(block) : nullptr;
  bool handedOver = false;
  if (target) {
    std::memcpy(target, text.c_str(), bytes);
    GlobalUnlock(block);
    EmptyClipboard();
    handedOver = SetClipboardData(CF_UNICODETEXT, block) != nullptr;
  }
  if (block && !handedOver) GlobalFree(block);
  CloseClipboard();
}

// The labels take the window's own background; by default they would be
// grey boxes on it.
LRESULT onStaticColour(HDC dc) {
  SetBkColor(dc, GetSysColor(COLOR_WINDOW));
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
}

void finish(HWND window, RoomDialog& d) {
  d.done = true;
  DestroyWindow(window);
}

void onCommand(HWND window, RoomDialog& d, int id) {
  switch (id) {
    case kClose: finish(window, d); break;
    case kJoin: onJoin(d); break;
    case kCreate: onCreateRoom(d); break;
    case kCopy: copyRoomCode(window); break;
    case kUnpair: d.messageUntil = 0; app().room.SendHint(PickHintKind::Unpair, "", -1, 0); break;
    case kLeave: d.messageUntil = 0; app().room.LeaveRoom(); break;
  }
}

LRESULT CALLBACK RoomDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  RoomDialog* d = recordOf(window);
  if (!d) return DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
    case WM_CREATE: onCreate(window, *d); return 0;
    case WM_DESTROY: KillTimer(window, kStatusTimer); return 0;
    case WM_CLOSE: finish(window, *d); return 0;
    case WM_TIMER: onTimer(*d); return 0;
    case WM_ACTIVATE: keepDialogFocus(window, wParam, d->lastFocus, d->codeField); return 0;
    case WM_CTLCOLORSTATIC: return onStaticColour(reinterpret_cast<HDC>(wParam));
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      if (id != kClose && (id < kJoin || id > kLeave)) break;
      onCommand(window, *d, id);
      return 0;
    }
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void registerRoomDialogClass() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = RoomDialogProc;
  wc.hInstance = app().instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = kClassName;
  RegisterClassExW(&wc);  // fails harmlessly when the class is already there
}

// Runs until the dialog is done; a quit message is put back for the main loop.
void runModalLoop(HWND window, const RoomDialog& d) {
  MSG msg;
  while (!d.done) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (got == -1) break;
    if (IsWindow(window) && IsDialogMessageW(window, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

}  // namespace

void showRoomDialog() {
  AppState& a = app();
  registerRoomDialogClass();
  constexpr DWORD style = WS_CAPTION | WS_SYSMENU;
  constexpr DWORD exStyle = WS_EX_TOPMOST | WS_EX_DLGMODALFRAME;
  RECT outer{0, 0, dialogPixels(565), dialogPixels(297)};
  AdjustWindowRectEx(&outer, style, FALSE, WS_EX_DLGMODALFRAME);
  const int width = outer.right - outer.left, height = outer.bottom - outer.top;
  RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);

  RoomDialog d;
  EnableWindow(a.mainWindow, FALSE);
  HWND window = CreateWindowExW(exStyle, kClassName, L"QELT-SWAP · 联机房间", style,
                                (work.left + work.right - width) / 2, (work.top + work.bottom - height) / 2, width,
                                height, a.mainWindow, nullptr, a.instance, &d);
  if (window) {
    ShowWindow(window, SW_SHOW);
    SetFocus(d.codeField);
    runModalLoop(window, d);
    if (IsWindow(window)) DestroyWindow(window);
  }
  if (d.font) DeleteObject(d.font);
  EnableWindow(a.mainWindow, TRUE);
}

}  // namespace qelt
