// Start-up of qelt-swap.exe as numbered steps in small functions; runProgram runs them in order.
#pragma once
#include <windows.h>

#include <span>
#include <string>
#include <vector>

#include "recognition/hero_catalog.hpp"

namespace qelt {

inline constexpr wchar_t kStartupFailurePrefix[] = L"程序启动失败：";
inline constexpr wchar_t kMessageCaption[] = L"英雄截图提示";

// The whole program: start-up, the chosen mode, shutdown. Returns the process exit code.
int runProgram(HINSTANCE instance);
// The same with the catalog blob and the failure box given, for tests.
int runProgram(HINSTANCE instance, std::span<const unsigned char> catalogBlob,
               void (*showFailure)(const std::wstring& text));

// Step 2: per-monitor DPI awareness (version 2) where the system offers it, else system awareness.
void makeProcessDpiAware();

// Step 5: the catalog from blob bytes; throws with the loader's message when they are damaged.
HeroCatalog loadBuiltInCatalog(std::span<const unsigned char> blob);

// Step 6: the arguments of the process's command line, argument 0 being the program.
std::vector<std::wstring> commandLineArguments();

// Step 6: whether the arguments ask for the headless test run ("--test IMAGE REPORT").
bool wantsHeadlessTest(const std::vector<std::wstring>& args);

// Step 20: F8, F9 and Ctrl+Alt+F9 on the panel. When F8 or F9 belongs to
// another program, the start notice says so.
inline constexpr wchar_t kHotKeysTakenText[] = L"F8/F9 被其他程序占用；可使用面板按钮。";
void registerHotKeys();

// Steps 7 to 27: settings, log folder, windows, log worker, the scripted start forms and the message loop.
int startPanel(const std::vector<std::wstring>& args);

// The text of the start-up failure box for an exception's UTF-8 message.
std::wstring startupFailureText(const char* utf8Message);

}  // namespace qelt
