// Reads what a top-level window shows, as a screen reader would, for tests
// that drive a program's windows with the mouse and keyboard: the first
// line is "enabled" or "disabled", then one line "ID<TAB>CLASS<TAB>TEXT" per
// child control, in UTF-8. Exit 1 when no window has that exact title.
//
// usage: qelt-wintext.exe TITLE
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

namespace {

void print(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n, nullptr, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

// WM_GETTEXT, because GetWindowTextW on another process's control returns
// only the text it was created with, not what an edit field holds now.
std::wstring textOf(HWND window) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length)) return L"";
  std::wstring text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG, 5000,
                      &copied);
  text.resize(copied);
  return text;
}

BOOL CALLBACK printChild(HWND child, LPARAM) {
  wchar_t cls[64] = {};
  GetClassNameW(child, cls, 64);
  print(std::to_wstring(GetDlgCtrlID(child)) + L"\t" + cls + L"\t" + textOf(child) + L"\n");
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  _setmode(_fileno(stdout), _O_BINARY);  // lines end in \n only
  HWND window = FindWindowW(nullptr, argv[1]);
  if (!window) return 1;
  print(IsWindowEnabled(window) ? L"enabled\n" : L"disabled\n");
  EnumChildWindows(window, printChild, 0);
  return 0;
}
