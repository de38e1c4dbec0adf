// qelt-test-probe: looks at the windows of the Wine prefix it runs in, for
// end-to-end tests that cannot read texts off the screen. Test rig only.
// One command per line on standard input, one JSON line out per command:
//   window CLASS          the first top-level window of that class: exists, enabled,
//                         visible, title, client rectangle on the screen
//   controls CLASS        its child windows: id, class, text, rectangle in its client
//                         area, visibility
//   focus CLASS           the control id of the keyboard focus in that window's thread, or null
//   tip                   the text of the tooltip showing, or null
//   clipboard             the clipboard's Unicode text, or null
//   setclipboard TEXT     puts TEXT on the clipboard
//   popup                 opens a window of its own and makes it the foreground
//                         window (another program taking the activation): whether it is
//   unpopup               closes that window again
//   activate CLASS        makes the first top-level window of that class the
//                         foreground window (as a click on its caption would): whether it is
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "common/json.hpp"

namespace {

using qelt::Json;

// WM_GETTEXT rather than GetWindowTextW, which does not ask a window of
// another process and so misses what was typed into an edit control.
std::wstring textOf(HWND window) {
  wchar_t buffer[2048] = {};
  DWORD_PTR n = 0;  // a hung program must not hang the test
  if (!SendMessageTimeoutW(window, WM_GETTEXT, 2048, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG, 5000, &n))
    return L"";
  return std::wstring(buffer, static_cast<size_t>(n));
}

Json windowInfo(const std::wstring& className) {
  HWND window = FindWindowW(className.c_str(), nullptr);
  if (!window) return Json{{"exists", false}};
  RECT client{};
  GetClientRect(window, &client);
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  return Json{{"exists", true},
              {"enabled", IsWindowEnabled(window) != 0},
              {"visible", IsWindowVisible(window) != 0},
              {"foreground", GetForegroundWindow() == window},
              {"title", textOf(window)},
              {"client", {origin.x, origin.y, client.right, client.bottom}}};
}

BOOL CALLBACK addChild(HWND child, LPARAM out) {
  auto& list = *reinterpret_cast<Json*>(out);
  wchar_t className[256] = {};
  GetClassNameW(child, className, 256);
  RECT r{};
  GetWindowRect(child, &r);
  MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
  list.push_back(Json{{"id", GetDlgCtrlID(child)},
                      {"class", std::wstring(className)},
                      {"text", textOf(child)},
                      {"rect", {r.left, r.top, r.right - r.left, r.bottom - r.top}},
                      {"visible", IsWindowVisible(child) != 0}});
  return TRUE;
}

Json controls(const std::wstring& className) {
  Json list = Json::array();
  if (HWND window = FindWindowW(className.c_str(), nullptr)) EnumChildWindows(window, addChild, reinterpret_cast<LPARAM>(&list));
  return list;
}

Json focusedControl(const std::wstring& className) {
  HWND window = FindWindowW(className.c_str(), nullptr);
  GUITHREADINFO info{};
  info.cbSize = sizeof(info);
  if (!window || !GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info) || !info.hwndFocus) return nullptr;
  return GetDlgCtrlID(info.hwndFocus);
}

Json shownTip() {
  for (HWND w = FindWindowW(TOOLTIPS_CLASSW, nullptr); w; w = FindWindowExW(nullptr, w, TOOLTIPS_CLASSW, nullptr)) {
    if (IsWindowVisible(w)) return textOf(w);
  }
  return nullptr;
}

Json clipboardText() {
  Json text = nullptr;
  if (!OpenClipboard(nullptr)) return text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
      text = std::wstring(chars);
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

bool setClipboardText(const std::wstring& text) {
  if (!OpenClipboard(nullptr)) return false;
  const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
  bool ok = false;
  if (void* target = block ? GlobalLock(block) : nullptr) {
    std::memcpy(target, text.c_str(), bytes);
    GlobalUnlock(block);
    EmptyClipboard();
    ok = SetClipboardData(CF_UNICODETEXT, block) != nullptr;
  }
  if (block && !ok) GlobalFree(block);
  CloseClipboard();
  return ok;
}

HWND popupWindow = nullptr;

void pumpFor(DWORD ms) {
  const ULONGLONG until = GetTickCount64() + ms;
  while (GetTickCount64() < until) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(10);
  }
}

Json openPopup() {
  if (!popupWindow) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"QeltProbePopup";
    RegisterClassW(&wc);
    popupWindow = CreateWindowExW(WS_EX_TOPMOST, L"QeltProbePopup", L"probe", WS_POPUP | WS_VISIBLE, 0, 0, 120, 80,
                                  nullptr, nullptr, wc.hInstance, nullptr);
  }
  SetForegroundWindow(popupWindow);
  pumpFor(300);
  return popupWindow && GetForegroundWindow() == popupWindow;
}

Json activate(const std::wstring& className) {
  HWND window = FindWindowW(className.c_str(), nullptr);
  if (!window) return false;
  SetForegroundWindow(window);
  pumpFor(300);
  return GetForegroundWindow() == window;
}

Json closePopup() {
  if (popupWindow) DestroyWindow(popupWindow);
  popupWindow = nullptr;
  pumpFor(100);
  return true;
}

}  // namespace

int wmain() {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t space = line.find(' ');
    const std::string command = line.substr(0, space);
    const std::wstring argument = space == std::string::npos ? L"" : qelt::decodeUtf8(line.substr(space + 1));
    Json answer;
    if (command == "window") answer = windowInfo(argument);
    else if (command == "controls") answer = controls(argument);
    else if (command == "focus") answer = focusedControl(argument);
    else if (command == "tip") answer = shownTip();
    else if (command == "clipboard") answer = clipboardText();
    else if (command == "setclipboard") answer = setClipboardText(argument);
    else if (command == "popup") answer = openPopup();
    else if (command == "unpopup") answer = closePopup();
    else if (command == "activate") answer = activate(argument);
    else answer = Json{{"error", "unknown command"}};
    std::cout << qelt::jsonLine(answer) << std::endl;
  }
  return 0;
}
