// The panel's window procedure: timers, hot keys, tray icon, title bar, menu,
// clicks, resizing, DPI changes, painting and the orderly shutdown.
#pragma once
#include <windows.h>

#include <string>

namespace qelt {

inline constexpr UINT kTrayCallback = WM_APP + 17;
inline constexpr int kRerollCheckboxId = 4201;
inline constexpr int kSkinCheckboxId = 4202;
inline constexpr UINT_PTR kTickTimer = 1;
inline constexpr UINT_PTR kAnimationTimer = 2;

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Adds the tray icon and records whether the shell took it.
void addTrayIcon();
void minimisePanel();
// The tray icon's tip (at most 127 characters), when the icon is there; a standing update offer adds its line.
void setTrayTip(const std::wstring& text);
// A balloon (a notification on newer Windows) from the tray icon, when the icon is there.
void showTrayBalloon(const std::wstring& title, const std::wstring& text);

}  // namespace qelt
