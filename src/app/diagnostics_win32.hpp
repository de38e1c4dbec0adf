// Support at the player's desk: the log and the crash handlers from the first
// moment on, the start and shutdown lines, log lines for the panel's events,
// the notice after a crash, and the diagnostics bundle from the menu or from
// the command line.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "logs/session.hpp"

namespace qelt {

struct RoomView;

// %LOCALAPPDATA%\QeltHeroSwap: the settings, the log, the crash dumps and downloaded updates.
std::wstring dataFolder();

// Crash handlers in every mode; the log in every mode but the command-line tools
// (the headless test run and the export).
void startDiagnostics(const std::vector<std::wstring>& args);
// The shutdown line with the reason noted last, then the log's end.
void stopDiagnostics(int exitCode);
void noteShutdownReason(const char* reason);
// Windows logs off or shuts down: the process may end at any moment after this.
void endDiagnosticsWithSession();

// "--export-diagnostics PATH": the bundle without a window; 0 written, 3 not written.
bool wantsDiagnosticsExport(const std::vector<std::wstring>& args);
int exportDiagnosticsHeadless(const std::wstring& path);

// Once the settings are read: the version, the system and the files this run uses.
void logProgramStart(const std::vector<std::wstring>& args);
// Once the panel is shown: old dumps pruned, and said once that the last run crashed.
void showCrashNoticeIfDue();
// The menu item: asks where, writes the bundle and says how it went in the footer.
void exportDiagnosticsFromMenu();

// "--crash-for-test": the UI thread faults on timer kCrashTestTimer, shortly after the panel is shown.
inline constexpr UINT_PTR kCrashTestTimer = 3;
void armCrashForTest(const std::vector<std::wstring>& args);
[[noreturn]] void crashForTest();

// Log lines for the panel's events.
void logGameWindow(HWND window);  // the game window found, or lost (null)
void logCaptureSituation(bool ok, const std::wstring& situation, const std::wstring& advice);
void logSessionChange(const GameSession& before, const GameSession& after);
void logRoomChange(const RoomView& view);

}  // namespace qelt
