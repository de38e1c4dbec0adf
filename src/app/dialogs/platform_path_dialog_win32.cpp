// The platform-path dialog: a small modal window with its own message loop,
// so it works before the panel exists (first run) and over it (menu). The
// context lives on ShowPlatformPathDialog's stack and reaches the window
// procedure through the creation parameter and the window's user data.
#include <windows.h>
#include <shlobj.h>

#include <string>

#include "app/dialogs/dialog_controls_win32.hpp"
#include "app/dialogs/dialogs.hpp"
#include "app/dialogs/platform_path.hpp"
#include "state/app_state.hpp"
#include "state/settings.hpp"

namespace qelt {
namespace {

constexpr wchar_t kClassName[] = L"QeltPlatformPath";
constexpr int kEditId = 100;
constexpr int kBrowseId = 101;
// COLORREF is 0x00BBGGRR, so this is red 8C, green 41, blue 23 in hex.
constexpr COLORREF kMessageColour = 0x23418C;
constexpr COLORREF kTextColour = 0x20231E;

// Shared between ShowPlatformPathDialog, the modal loop and the window procedure. done ends the
// loop; accepted and resolvedPath outlive the window and are read once it is gone.
struct DialogContext {
  HWND pathEdit = nullptr;
  HWND messageLabel = nullptr;
  bool done = false;
  bool accepted = false;
  bool firstRun = false;
  std::wstring resolvedPath;
  HFONT dialogFont = nullptr;
  HWND lastFocus = nullptr;  // the control to give the focus back to on reactivation
};

DialogContext* contextOf(HWND window) {
  return reinterpret_cast<DialogContext*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

HWND addControl(HWND dialog, DialogContext& ctx, DWORD exStyle, const wchar_t* cls, const wchar_t* text, DWORD style,
                int id, int x, int y, int w, int h) {
  return addDialogControl(dialog, ctx.dialogFont, exStyle, cls, text, style, id, x, y, w, h);
}

// Runs inside CreateWindowExW, so pathEdit is already set when that call returns. The font comes
// first because addControl gives it to every control.
void onCreate(HWND window, DialogContext& ctx) {
  ctx.dialogFont = createDialogFont();
  addControl(window, ctx, 0, L"STATIC", platformPathHeading(ctx.firstRun), 0, 0, 20, 18, 610, 26);
  addControl(window, ctx, 0, L"STATIC", kPlatformPathHint, 0, 0, 20, 54, 610, 24);
  ctx.pathEdit = addControl(window, ctx, WS_EX_CLIENTEDGE, L"EDIT", app().logRoot.c_str(),
                            WS_TABSTOP | ES_AUTOHSCROLL, kEditId, 20, 91, 487, 32);
  SendMessageW(ctx.pathEdit, EM_LIMITTEXT, 32700, 0);
  addControl(window, ctx, 0, L"BUTTON", L"浏览…", WS_TABSTOP, kBrowseId, 518, 91, 100, 32);
  ctx.messageLabel = addControl(window, ctx, 0, L"STATIC", kPlatformPathExample, 0, 0, 20, 138, 600, 46);
  addControl(window, ctx, 0, L"BUTTON", platformPathCancelText(ctx.firstRun), WS_TABSTOP, IDCANCEL, 390, 205, 100, 34);
  addControl(window, ctx, 0, L"BUTTON", L"确认路径", WS_TABSTOP | BS_DEFPUSHBUTTON, IDOK, 505, 205, 112, 34);
  SetFocus(ctx.pathEdit);
}

std::wstring editText(HWND edit) {
  // The length excludes the terminator, hence one more; the resize then drops it. For a
  // three-character path the buffer holds 4, GetWindowTextW returns 3 and the string ends at 3.
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(edit)) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(edit, text.data(), static_cast<int>(text.size()))));
  return text;
}

void onConfirm(HWND window, DialogContext& ctx) {
  const PathConfirmation result = confirmPlatformPath(
      editText(ctx.pathEdit), [](const std::wstring& dir) { return writeSetting(L"platform", L"logRoot", dir); });
  if (!result.accepted) {
    SetWindowTextW(ctx.messageLabel, result.message.c_str());
    SetFocus(ctx.pathEdit);
    return;
  }
  // The loop tests done once this message has been handled; without it, it would go on waiting for
  // a destroyed window. app().logRoot is left to ShowPlatformPathDialog.
  ctx.resolvedPath = result.resolvedPath;
  ctx.done = ctx.accepted = true;
  DestroyWindow(window);
}

// The chosen folder only fills the field: it is checked when confirmed. The
// focus goes back to the field either way, or this window (no dialog class)
// would keep it and Tab and typing would go nowhere.
void onBrowse(HWND window, DialogContext& ctx) {
  BROWSEINFOW info{};
  info.hwndOwner = window;
  info.lpszTitle = kPlatformPathBrowseTitle;
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
  if (chosen) {
    wchar_t path[MAX_PATH] = {};
    // A failed conversion leaves the field as it was; the ID list belongs to the caller and is
    // freed either way.
    if (SHGetPathFromIDListW(chosen, path)) SetWindowTextW(ctx.pathEdit, path);
    CoTaskMemFree(chosen);
  }
  SetFocus(ctx.pathEdit);
}

// accepted stays false, so the close box, Esc and the cancel button all make the dialog return
// false and save nothing.
void onCancel(HWND window, DialogContext& ctx) {
  ctx.done = true;
  DestroyWindow(window);
}

LRESULT onStaticColour(HDC dc, HWND control, const DialogContext& ctx) {
  // The text background must match the brush returned below, or each label would show a box behind
  // its letters.
  SetBkColor(dc, GetSysColor(COLOR_WINDOW));
  SetTextColor(dc, control == ctx.messageLabel ? kMessageColour : kTextColour);
  return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
}

LRESULT CALLBACK PlatformPathWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // WM_NCCREATE precedes WM_CREATE, so the context is in place before onCreate needs it. Messages
  // that come even earlier, such as WM_GETMINMAXINFO, find null and take the default path.
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  DialogContext* ctx = contextOf(window);
  if (!ctx) return DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
    case WM_CREATE: onCreate(window, *ctx); return 0;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK: onConfirm(window, *ctx); return 0;
        case kBrowseId: onBrowse(window, *ctx); return 0;
        case IDCANCEL: onCancel(window, *ctx); return 0;
      }
      break;
    case WM_CLOSE: onCancel(window, *ctx); return 0;
    case WM_ACTIVATE: keepDialogFocus(window, wParam, ctx->lastFocus, ctx->pathEdit); return 0;
    case WM_CTLCOLORSTATIC:
      return onStaticColour(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam), *ctx);
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void registerDialogClass() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = PlatformPathWindowProc;
  wc.hInstance = app().instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
  wc.lpszClassName = kClassName;
  RegisterClassW(&wc);  // fails harmlessly from the second time on
}

// Returns the outer window rectangle for a client area of 640 by 265 design units, centred in the
// work area. The styles must match those given to CreateWindowExW, or the client area comes out a
// different size. With a work area from 0 to 1920 and w of 660, x is 630.
RECT dialogRect() {
  constexpr DWORD style = WS_CAPTION | WS_SYSMENU;
  constexpr DWORD exStyle = WS_EX_TOPMOST | WS_EX_DLGMODALFRAME;
  RECT r{0, 0, dialogPixels(640), dialogPixels(265)};
  AdjustWindowRectEx(&r, style, FALSE, exStyle);
  const int w = r.right - r.left;
  const int h = r.bottom - r.top;
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const int x = (work.left + work.right - w) / 2;
  const int y = (work.top + work.bottom - h) / 2;
  return {x, y, x + w, y + h};
}

// Tab, Enter and Esc go through the dialog manager; everything else, the
// panel's timers included, is dispatched as usual.
void runModalLoop(HWND dialog, DialogContext& ctx) {
  MSG msg;
  while (!ctx.done) {
    // No window filter: the panel's messages must be fetched here too while this loop runs.
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      // This loop has consumed WM_QUIT, so it is posted again for the loop outside to end as well.
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (got < 0) break;
    if (IsDialogMessageW(dialog, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // Only a quit message or an error gets here with the window alive; it must go before ctx, which
  // it points to.
  if (IsWindow(dialog)) DestroyWindow(dialog);
}

}  // namespace

bool ShowPlatformPathDialog(bool firstRun) {
  AppState& a = app();
  registerDialogClass();
  DialogContext ctx;
  ctx.firstRun = firstRun;
  const RECT r = dialogRect();
  // Disabling the owner is what makes the dialog modal; on a first run there may be no panel yet.
  if (a.mainWindow) EnableWindow(a.mainWindow, FALSE);
  HWND dialog = CreateWindowExW(WS_EX_TOPMOST | WS_EX_DLGMODALFRAME, kClassName, kPlatformPathTitle,
                                WS_CAPTION | WS_SYSMENU, r.left, r.top, r.right - r.left, r.bottom - r.top,
                                a.mainWindow, nullptr, a.instance, &ctx);
  if (dialog) {
    ShowWindow(dialog, SW_SHOW);
    SetForegroundWindow(dialog);
    SetFocus(ctx.pathEdit);
    runModalLoop(dialog, ctx);
  }
  // The controls used this font until their window was destroyed, so it can be deleted only now.
  if (ctx.dialogFont) DeleteObject(ctx.dialogFont);
  if (a.mainWindow) EnableWindow(a.mainWindow, TRUE);
  // Only an accepted folder reaches the shared state. changePlatformPath then hands it to the log
  // watcher.
  if (ctx.accepted) a.logRoot = ctx.resolvedPath;
  return ctx.accepted;
}

}  // namespace qelt
