// Sections: folders and start; log lines of events; the crash notice; the bundle.
#include "app/diagnostics_win32.hpp"

#include <windows.h>
#include <commdlg.h>
#include <shellapi.h>
#include <shlobj.h>

#include <chrono>

#include "app/capture_win32.hpp"
#include "app/main_window_win32.hpp"
#include "app/panel_window_win32.hpp"
#include "common/text.hpp"
#include "diag/app_log.hpp"
#include "diag/bundle.hpp"
#include "diag/crash_dump_win32.hpp"
#include "diag/crash_files.hpp"
#include "diag/png_writer.hpp"
#include "diag/system_info_win32.hpp"
#include "diag/version.hpp"
#include "logs/session_log.hpp"
#include "platform/platform.hpp"
#include "recognition/game_capture.hpp"
#include "recognition/images.hpp"
#include "room/room_log.hpp"
#include "room/service_url.hpp"
#include "state/app_state.hpp"
#include "state/settings.hpp"

namespace qelt {
namespace {

// Kept in the crash folder, this file holds the name of the last dump the player was told about;
// showCrashNoticeIfDue compares against it.
constexpr wchar_t kReportedMarker[] = L"reported.txt";
// Both durations are milliseconds added to platform::tickCount64() to give roomMessageUntil:
// 300000 for the crash notice, 10000 after an export.
constexpr uint64_t kCrashNoticeMs = 5 * 60 * 1000;
constexpr uint64_t kExportNoticeMs = 10 * 1000;
constexpr wchar_t kCrashNotice[] = L"上次运行意外结束 · 可在菜单“导出诊断信息…”中导出，发给我们排查";

std::wstring logFolder() { return dataFolder() + L"\\logs"; }
std::wstring crashFolder() { return dataFolder() + L"\\crashes"; }

// args[0] is the program itself, so the mode is args[1] when it starts with "--". The rfind from
// position 0 is a prefix test: "--test" is returned as it is, a plain path or no argument gives
// "normal".
std::string modeOf(const std::vector<std::wstring>& args) {
  return args.size() >= 2 && args[1].rfind(L"--", 0) == 0 ? encodeUtf8(args[1]) : "normal";
}

// Text beyond 255 characters is cut off, since the buffer also holds the terminator. A failed call
// returns 0 and so gives an empty string.
std::wstring windowText(HWND window, bool className) {
  wchar_t text[256] = {};
  const int n = className ? GetClassNameW(window, text, 256) : GetWindowTextW(window, text, 256);
  return std::wstring(text, static_cast<size_t>(std::max(n, 0)));
}

// The return value is built before the guard is released, so callers get a complete copy and need
// not hold room.lock themselves.
std::wstring serviceUrlNow() {
  RoomClient& room = app().room;
  std::lock_guard guard(room.lock);
  return room.serviceUrl;
}

uint32_t windowDpi(HWND window) {
  using GetDpi = UINT(WINAPI*)(HWND);
  // GetDpiForWindow is missing from older Windows 10 builds and earlier systems. Looking it up at
  // run time, once, lets the program start there; linking to it directly would not.
  static const auto get = reinterpret_cast<GetDpi>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  const UINT dpi = get ? get(window) : 0;
  // Without the function, or when it returns 0, the program's own scale stands in, rounded to the
  // nearest whole number: a dpiScale of 1.25 gives 96 * 1.25 + 0.5 = 120.5, cut to 120.
  return dpi ? dpi : static_cast<uint32_t>(96 * app().dpiScale + 0.5);
}

GameWindowFacts gameWindowFacts(HWND window) {
  GameWindowFacts w;
  w.title = windowText(window, false);
  w.className = windowText(window, true);
  RECT client{};
  GetClientRect(window, &client);
  w.clientWidth = client.right - client.left;
  w.clientHeight = client.bottom - client.top;
  w.dpi = windowDpi(window);
  w.visible = IsWindowVisible(window) != FALSE;
  w.owned = GetWindow(window, GW_OWNER) != nullptr;
  w.minimised = IsIconic(window) != FALSE;
  return w;
}

}  // namespace

// The path has no trailing backslash, so each caller adds its own separator before a file or
// folder name.
std::wstring dataFolder() {
  wchar_t folder[MAX_PATH] = {};
  SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder);
  return std::wstring(folder) + L"\\QeltHeroSwap";
}

// ---- Folders and start -------------------------------------------------------

void startDiagnostics(const std::vector<std::wstring>& args) {
  // The handlers go in before the log is opened, so a fault while the log starts is already
  // covered.
  installCrashHandlers(crashFolder());
  const bool tool = args.size() >= 2 && (args[1] == L"--test" || args[1] == L"--export-diagnostics");
  if (!tool) startAppLog(logFolder());
}

void noteShutdownReason(const char* reason) { app().shutdownReason = reason; }

// The reason must be noted first, because stopDiagnostics puts it into the shutdown line.
void endDiagnosticsWithSession() {
  noteShutdownReason("Windows is ending the session");
  stopDiagnostics(0);
}

void stopDiagnostics(int exitCode) {
  logInfo("shutdown", app().shutdownReason + ", exit code " + std::to_string(exitCode));
  stopAppLog();
}

void logProgramStart(const std::vector<std::wstring>& args) {
  const AppState& a = app();
  logInfo("start", std::string("QELT-SWAP ") + programVersion() + ", mode " + modeOf(args) + ", process " +
                       std::to_string(GetCurrentProcessId()));
  logInfo("start", systemFactsLine(currentSystemFacts()));
  const bool found = GetFileAttributesW(a.settingsPath.c_str()) != INVALID_FILE_ATTRIBUTES;
  // The service address passes through redactUrl before it is logged, since the log folder is one
  // of the sources of the bundle a player sends.
  logInfo("start", L"settings file " + a.settingsPath + (found ? L"" : L" (not there yet)") + L", room service " +
                       redactUrl(serviceUrlNow()) + L", grid " + formatGridSetting(a.captureGrid));
}

// ---- Log lines of events -------------------------------------------------------

void logGameWindow(HWND window) {
  if (!window) {
    logInfo("capture", "game window lost");
    return;
  }
  const GameWindowFacts w = gameWindowFacts(window);
  // Why this window: a browser or chat window is taken only when nothing better exists.
  static const wchar_t* const kMatch[] = {L"", L"a browser or chat window naming the game",
                                          L"a window naming the game", L"titled as the game",
                                          L"the game's own window class"};
  // The rank indexes kMatch directly, so 3 prints "titled as the game". gameNameRank must stay
  // within 0 to 4; a new rank needs its own text in the table.
  logInfo("capture", L"game window found: \"" + w.title + L"\" class \"" + w.className + L"\" (" +
                         kMatch[gameNameRank(w.title, w.className)] + L"), client " + std::to_wstring(w.clientWidth) +
                         L"x" + std::to_wstring(w.clientHeight) + L", " + std::to_wstring(w.dpi) + L" dpi" +
                         (w.minimised ? L", minimised" : L""));
}

void logCaptureSituation(bool ok, const std::wstring& situation, const std::wstring& advice) {
  logInfo("capture", std::wstring(ok ? L"usable: " : L"not usable: ") + situation + L" | " + advice);
}

// The caller has to keep a copy of the old session before replacing it, since the lines come from
// comparing the two.
void logSessionChange(const GameSession& before, const GameSession& after) {
  for (const std::string& line : sessionLogLines(before, after)) logInfo("game", line);
}

void logRoomChange(const RoomView& view) {
  for (const std::string& line : roomLogLines(app().roomLog, view)) logInfo("room", line);
}

// ---- The crash notice ------------------------------------------------------

void showCrashNoticeIfDue() {
  AppState& a = app();
  const std::wstring folder = crashFolder();
  std::vector<std::wstring> names = folderFileNames(folder);
  // Pruning comes before the early return below, so it also happens on starts that have nothing to
  // report.
  for (const std::wstring& old : dumpsBeyond(names, kDumpsKept)) DeleteFileW((folder + L"\\" + old).c_str());
  std::string reported;
  platform::readWholeFile(folder + L"\\" + kReportedMarker, 4096, 4096, reported);
  const std::optional<std::wstring> dump = unreportedDump(names, decodeUtf8(reported));
  if (!dump) return;
  // The marker is written before the notice is shown, so the next start finds this dump already
  // reported and stays quiet about it. It is stored as UTF-8, matching the decoding above.
  platform::writeWholeFile(folder + L"\\" + kReportedMarker, encodeUtf8(*dump));
  logWarn("start", L"the last run ended unexpectedly: " + *dump);
  // The notice borrows the room message line, so a later message, such as the result of an export,
  // replaces it before its five minutes are over.
  a.roomMessage = kCrashNotice;
  a.roomMessageUntil = platform::tickCount64() + kCrashNoticeMs;
  showTrayBalloon(L"QELT-SWAP 上次运行意外结束",
                  L"已保存诊断信息。可在面板菜单“导出诊断信息…”中导出，发给我们帮助排查。");
  invalidatePanel();
}

void armCrashForTest(const std::vector<std::wstring>& args) {
  // The main window must exist by now: with a null window SetTimer ignores the given id and picks
  // another, which would not match kCrashTestTimer.
  if (args.size() >= 2 && args[1] == L"--crash-for-test") SetTimer(app().mainWindow, kCrashTestTimer, 1500, nullptr);
}

void crashForTest() {
  // Logged before the fault, so that the log tells this crash from a real one.
  logInfo("test", "faulting on purpose (--crash-for-test)");
  faultForTest();
}

// ---- The bundle ------------------------------------------------------------

namespace {

// Takes a snapshot of AppState for the report. With panelRunning false the capture texts become
// "-", because no panel has produced any.
DiagnosticFacts gatherFacts(bool panelRunning) {
  AppState& a = app();
  DiagnosticFacts f;
  f.version = programVersion();
  f.written = platform::localTimeNow();
  f.system = currentSystemFacts();
  f.settingsPath = a.settingsPath;
  f.logFolder = logFolder();
  f.crashFolder = crashFolder();
  f.logRoot = a.logRoot;
  f.serviceUrl = serviceUrlNow();
  // Every window the game search looks at, in its order; only those that name the game are named.
  struct Search {
    DiagnosticFacts& facts;
    HWND chosen;
  } search{f, findGameWindow()};
  // EnumWindows takes a plain function pointer, so the lambda can't capture anything; the facts
  // and the chosen window travel through the LPARAM instead. `search` outlives the call, which
  // returns only after the last window.
  EnumWindows(
      [](HWND window, LPARAM context) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(context);
        const std::wstring title = windowText(window, false);
        // Either test is enough to list a window, so a browser window naming the game (rank 1)
        // appears with its facts. A window that passes neither only raises the count, and its
        // title stays out of the report.
        if (!isGameTitle(title) && gameNameRank(title, windowText(window, true)) == 0) {
          ++s.facts.otherWindows;
          return TRUE;
        }
        s.facts.gameWindows.push_back(gameWindowFacts(window));
        // The mark shows what the search would pick at this moment, which can differ from
        // a.gameWindow. If the search finds nothing, no entry is marked.
        s.facts.gameWindows.back().chosen = window == s.chosen;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  f.panelRunning = panelRunning;
  f.captureOk = a.captureOk;
  f.paused = a.paused;
  f.screenshotTestMode = a.screenshotTestMode;
  f.captureText = panelRunning ? a.captureText : L"-";
  f.captureHint = panelRunning ? a.captureHint : L"-";
  f.grid = formatGridSetting(a.captureGrid);
  f.candidateCells = a.candidates.cells.size();
  f.selectedTarget = a.selectedTarget;
  f.sessionStatus = a.session.statusText;
  // The key stays empty until a game has a start key, so a session folder alone is not reported as
  // a game.
  if (!a.session.gameStartKey.empty()) f.gameKey = a.session.sessionDir + L"|" + a.session.gameStartKey;
  f.players = a.session.players.size();
  f.localSlot = a.session.localSlot;
  const RoomView& v = a.roomView;
  f.inRoom = !v.roomCode.empty();
  f.roomConnected = v.connected;
  f.roomConnecting = v.connecting;
  f.roomMembers = v.members.size();
  // Only the player's own entry counts, found by comparing ids: two other members paired with each
  // other leave `paired` false.
  for (const RoomMember& m : v.members) f.paired = f.paired || (m.memberId == v.memberId && !m.pairedWith.empty());
  f.roomStatus = decodeUtf8(v.statusText);
  f.roomCode = v.roomCode;
  return f;
}

// The candidate area as last copied, else as the game window shows it now.
PixelBuffer candidatePicture() {
  const AppState& a = app();
  if (isValid(a.cleanCapture)) return a.cleanCapture;
  HWND game = findGameWindow();
  RECT client{};
  POINT origin{0, 0};
  // Each check guards the next, and a minimised game is refused because it has no usable client
  // area. Every failure returns an empty picture, and the bundle is then written without one.
  if (!game || IsIconic(game) || !GetClientRect(game, &client) || !ClientToScreen(game, &origin)) return {};
  const PixelRect area = candidateArea(a.captureGrid, client.right, client.bottom);
  if (!areaInsideClient(area, client.right, client.bottom)) return {};
  // The area is relative to the client's corner and the copy needs screen coordinates: with the
  // origin at x = 100, an area starting at 1400 is copied from 1500.
  return captureScreenRect({origin.x + area.left, origin.y + area.top, origin.x + area.right, origin.y + area.bottom});
}

bool writeBundle(const std::wstring& path, bool panelRunning) {
  appLog().flush(std::chrono::seconds(2));  // the lines so far belong in the bundle
  DiagnosticFacts facts = gatherFacts(panelRunning);
  const PixelBuffer picture = candidatePicture();
  // Set before systemReport runs, so the report's text and the bundle's contents agree on whether
  // there is a picture.
  facts.candidatePicture = isValid(picture);
  BundleSources sources;
  sources.logFolder = facts.logFolder;
  sources.crashFolder = facts.crashFolder;
  sources.settingsPath = facts.settingsPath;
  sources.systemText = systemReport(facts);
  if (facts.candidatePicture) sources.candidatePng = encodePng(picture.pixels.data(), picture.width, picture.height);
  const std::string zip = makeZip(bundleEntries(sources), facts.written);
  // An empty archive counts as failure and stops before the write, so a file already at that path
  // is left alone.
  return !zip.empty() && platform::writeWholeFile(path, zip);
}

// An empty result means the folder could not be found; the save dialog then gets no starting
// folder and chooses one itself.
std::wstring desktopFolder() {
  wchar_t folder[MAX_PATH] = {};
  return SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, SHGFP_TYPE_CURRENT, folder))
             ? std::wstring(folder)
             : std::wstring();
}

}  // namespace

bool wantsDiagnosticsExport(const std::vector<std::wstring>& args) {
  return args.size() >= 3 && args[1] == L"--export-diagnostics";
}

int exportDiagnosticsHeadless(const std::wstring& path) {
  AppState& a = app();
  // With no panel start to fill AppState, the fields the report needs are loaded here. The path
  // comes first, as the settings are read from it.
  a.settingsPath = dataFolder() + L"\\prototype.ini";
  LoadDisplaySettings();
  a.logRoot = readLogRootSetting();
  a.room.setServiceUrl(readServiceUrl(a.settingsPath));
  return writeBundle(path, false) ? 0 : 3;
}

void exportDiagnosticsFromMenu() {
  AppState& a = app();
  const std::wstring folder = desktopFolder();
  std::wstring file = bundleFileName(platform::localTimeNow());
  // The dialog reads the suggested name from this buffer and writes the chosen path over it, so it
  // is widened to 32768 characters, enough for a long path. The zero fill ends the suggested name.
  file.resize(32768, L'\0');
  // The filter is a list of pairs closed by two nulls; the literal's own terminator supplies the
  // second.
  static const wchar_t kFilter[] = L"诊断信息包 (*.zip)\0*.zip\0";
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = a.mainWindow;
  ofn.lpstrFilter = kFilter;
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  ofn.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
  ofn.lpstrTitle = L"导出诊断信息";
  ofn.lpstrDefExt = L"zip";
  // OFN_NOCHANGEDIR restores the working directory, which browsing in the dialog would otherwise
  // change for the whole process.
  ofn.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_EXPLORER;
  if (!GetSaveFileNameW(&ofn)) return;
  // Cuts the string at the first null; otherwise the padding would stay part of the path and of
  // the messages below.
  file.resize(wcslen(file.c_str()));
  const uint64_t started = platform::tickCount64();
  const bool ok = writeBundle(file, true);
  const std::wstring took = L" (" + std::to_wstring(platform::tickCount64() - started) + L" ms)";
  // This line is logged after the bundle is closed, so it shows up only in a later export. The
  // time includes the wait for the log flush, up to two seconds.
  if (ok) logInfo("export", L"diagnostics written to " + file + took);
  else logWarn("export", L"diagnostics could not be written to " + file + took);
  const size_t slash = file.find_last_of(L"\\/");
  // Only the file name goes into the footer: "D:\out\a.zip" shows as "a.zip", and a path without a
  // separator is shown whole.
  a.roomMessage = ok ? L"诊断信息已导出：" + file.substr(slash == std::wstring::npos ? 0 : slash + 1)
                     : L"导出诊断信息失败：无法写入所选位置";
  a.roomMessageUntil = platform::tickCount64() + kExportNoticeMs;
  invalidatePanel();
}

}  // namespace qelt
