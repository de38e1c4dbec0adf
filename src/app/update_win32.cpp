// Sections: places and facts; the start; the tick; the menu item and the hand-over.
#include "app/update_win32.hpp"

#include <windows.h>
#include <shellapi.h>

#include <random>

#include "app/capture_win32.hpp"
#include "app/diagnostics_win32.hpp"
#include "app/dialogs/dialogs.hpp"
#include "app/main_window_win32.hpp"
#include "app/panel_window_win32.hpp"
#include "common/text.hpp"
#include "diag/app_log.hpp"
#include "diag/version.hpp"
#include "platform/platform.hpp"
#include "state/app_state.hpp"
#include "update/update_rules.hpp"
#include "update/update_services_win32.hpp"

namespace qelt {
namespace {

// Also the lifetime of the download progress notice, which updateTick renews whenever its text
// changes.
constexpr uint64_t kOfferNoticeMs = 2 * 60 * 1000;
constexpr uint64_t kOutcomeNoticeMs = 60 * 1000;
constexpr wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QELT-SWAP";
constexpr wchar_t kPendingMarker[] = L"pending.txt";

// startUpdates fills these before it sets updatesOn, and updateTick does nothing until then. The
// flag stays false when the program's version does not parse or no manifest address is found.
std::wstring manifestUrl;
VersionNumber runningVersion;
VersionNumber windowsVersion;
bool updatesOn = false;

// ---- Places and facts -----------------------------------------------------------

uint32_t randomValue() {
  static std::random_device device;
  return device();
}

// %LOCALAPPDATA%\QeltHeroSwap\updates, beside the settings file.
std::wstring updatesFolder() {
  const std::wstring& settings = app().settingsPath;
  return settings.substr(0, settings.find_last_of(L'\\') + 1) + L"updates";
}

std::wstring readManifestUrl() {
  std::vector<wchar_t> buffer(4096, L'\0');
  const DWORD n = GetPrivateProfileStringW(L"update", L"manifestUrl", L"", buffer.data(),
                                           static_cast<DWORD>(buffer.size()), app().settingsPath.c_str());
  // An address in the settings file wins over the built-in one. A missing key and an empty value
  // both give a length of 0 and so fall back to the built-in address, which may itself be empty.
  return n ? std::wstring(buffer.data(), n) : builtInManifestUrl();
}

// The folder of the running exe, its long form when it was started by a short one.
std::wstring exeFolder() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  std::wstring longPath(32768, L'\0');
  const DWORD n = GetLongPathNameW(path.c_str(), longPath.data(), static_cast<DWORD>(longPath.size()));
  // A result of 0 means the call failed, and one of at least the buffer size means the long form
  // did not fit. In both cases the path from GetModuleFileNameW stays in use.
  if (n > 0 && n < longPath.size()) path.assign(longPath.data(), n);
  return path.substr(0, path.find_last_of(L'\\'));
}

std::wstring installLocation() {
  wchar_t value[32768] = {};
  // The size is in bytes, not characters. A value that is missing or not a plain string gives an
  // empty result, as for a copy that was never installed.
  DWORD size = sizeof(value);
  if (RegGetValueW(HKEY_CURRENT_USER, kUninstallKey, L"InstallLocation", RRF_RT_REG_SZ, nullptr, value, &size) !=
      ERROR_SUCCESS)
    return {};
  return value;
}

void showNotice(const std::wstring& text, uint64_t forMs) {
  AppState& a = app();
  // The notice shares the room's message line: it replaces whatever stands there, and a later
  // message replaces it in turn.
  a.roomMessage = text;
  a.roomMessageUntil = platform::tickCount64() + forMs;
  invalidatePanel();
}

void refreshTrayTip() { setTrayTip(L"QELT-SWAP\n" + app().captureText); }

// The installers the updates folder holds, by the names installerFileName gives them.
void removeDownloadedInstallers(const std::wstring& folder) {
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW((folder + L"\\QELT-SWAP-*-setup.exe").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    DeleteFileW((folder + L"\\" + found.cFileName).c_str());
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

// ---- The start -----------------------------------------------------------------

// The program wrote the version it handed over to before it ended; whichever program runs now says
// whether the installer put that version in place.
void reportLastUpdate() {
  // Needs runningVersion to be set. It runs before the manifest address is checked, so the last
  // update's outcome is shown even when no further checks will follow.
  const std::wstring folder = updatesFolder();
  const std::wstring marker = folder + L"\\" + kPendingMarker;
  std::string text;
  const bool pending = platform::readWholeFile(marker, 64, 64, text);
  // The marker goes before its text is judged, so an outcome is reported at one start only and an
  // unreadable marker does not come back.
  DeleteFileW(marker.c_str());
  removeDownloadedInstallers(folder);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const std::optional<VersionNumber> wanted = pending ? parseVersionNumber(text) : std::nullopt;
  if (!wanted) return;
  const std::wstring here = decodeUtf8(formatVersion(runningVersion));
  // A marker of 1.4.0 counts as done when 1.4.0 or anything newer is running; with 1.3.9 running,
  // the update is reported as incomplete.
  if (runningVersion >= *wanted) {
    logInfo("update", "updated to " + formatVersion(runningVersion));
    showNotice(L"已更新到 " + here, kOutcomeNoticeMs);
  } else {
    logWarn("update", "the update to " + text + " did not complete: this is still " + formatVersion(runningVersion));
    showNotice(L"更新到 " + decodeUtf8(text) + L" 未完成，仍在使用 " + here, kOutcomeNoticeMs);
  }
}

// ---- The tick --------------------------------------------------------------------

void onCheckOutcome(const CheckOutcome& out) {
  AppState& a = app();
  // Every outcome sets the next due time, replacing the UINT64_MAX that updateTick stored when the
  // check began. Without this no further check would start.
  a.updateCheckDueAt = platform::tickCount64() + nextCheckDelay(out.kind == CheckOutcome::Failed, randomValue());
  if (out.kind == CheckOutcome::Failed) return;  // an offer made before stands
  if (out.kind != CheckOutcome::Offer) {
    a.updateOffer.reset();
    refreshTrayTip();
    return;
  }
  // Compared before the offer is overwritten. A repeated offer of the same version still refreshes
  // the stored manifest, but shows no second notice.
  const bool news = !a.updateOffer || a.updateOffer->version != out.manifest->version;
  a.updateOffer = out.manifest;
  if (!news) return;
  showNotice(updateNotice(a.updateOffer->version), kOfferNoticeMs);
  refreshTrayTip();
}

// Writes which version the installer is to bring, then starts it and ends the program, which the
// installer waits for. False when the installer could not be started (nothing changed).
bool handOverToInstaller(const std::wstring& installer, const VersionNumber& release) {
  AppState& a = app();
  const std::string version = formatVersion(release);
  const std::wstring marker = updatesFolder() + L"\\" + kPendingMarker;
  std::wstring command = installerCommandLine(installer, exeFolder());
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // The marker must be on disk before the installer starts, because this program ends right after.
  // If writing it fails, the installer is not started at all. CreateProcessW may modify the
  // command line, hence the writable buffer.
  if (!platform::writeWholeFile(marker, version + "\n") ||
      !CreateProcessW(installer.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    logWarn("update", "the installer of " + version + " could not be started (error " + std::to_string(GetLastError()) +
                          "): this version stays");
    DeleteFileW(marker.c_str());
    return false;
  }
  // Closing the handles only gives up this program's references; the installer keeps running.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  logInfo("update", L"handing over to the installer: " + command);
  noteShutdownReason("handing over to the update's installer");
  DestroyWindow(a.mainWindow);
  return true;
}

void onDownloadOutcome(const DownloadOutcome& out) {
  AppState& a = app();
  // Copied out because the reset on the next line destroys the manifest. A download must be on
  // record here; startDownload records it once the worker has accepted the request.
  const VersionNumber release = a.updateDownload->version;
  a.updateDownload.reset();
  if (out.ok && handOverToInstaller(out.path, release)) return;
  // Reached with a good download only when the hand-over failed; the unused installer is then
  // removed.
  if (out.ok) DeleteFileW(out.path.c_str());
  showNotice(L"更新未完成，仍在使用 " + decodeUtf8(formatVersion(runningVersion)) + L"（原因见日志）", kOutcomeNoticeMs);
}

// ---- The menu item ----------------------------------------------------------------

void startDownload(const UpdateManifest& release) {
  AppState& a = app();
  const std::wstring folder = updatesFolder();
  CreateDirectoryW(folder.c_str(), nullptr);
  if (!a.updates.requestDownload(windowsUpdateServices(), release, folder)) {
    showNotice(L"正在检查更新，请稍后再试", kOutcomeNoticeMs);
    return;
  }
  // Set only after the worker accepts the request. From here on updateTick shows the progress, and
  // runUpdateMenuItem ignores further clicks until onDownloadOutcome clears it.
  a.updateDownload = release;
  showNotice(downloadNotice(release.version, 0, release.installer.size), kOfferNoticeMs);
}

void openDownloadPage(const UpdateManifest& m) {
  // Only an https address of the verified manifest goes to the shell.
  const std::wstring& url = m.page.empty() ? m.zip.url : m.page;
  const auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(app().mainWindow, L"open", url.c_str(), nullptr,
                                                              nullptr, SW_SHOWNORMAL));
  // ShellExecuteW reports success with a value above 32; smaller values are error codes.
  if (result > 32) logInfo("update", L"portable copy: opened the download page " + url);
  else logWarn("update", L"portable copy: the download page could not be opened: " + url);
}

}  // namespace

void startUpdates(const std::vector<std::wstring>& args) {
  AppState& a = app();
  const std::optional<VersionNumber> running = parseVersionNumber(programVersion());
  if (!running) {
    logWarn("update", std::string("no update checks: the program's version is ") + programVersion());
    return;
  }
  runningVersion = *running;
  windowsVersion = runningWindowsVersion();
  manifestUrl = readManifestUrl();
  reportLastUpdate();
  if (manifestUrl.empty()) {
    logInfo("update", "no update checks: this build names no manifest address and the settings file none");
    return;
  }
  updatesOn = true;
  const bool now = args.size() >= 2 && args[1] == L"--check-update-now";
  a.updateCheckDueAt = platform::tickCount64() + firstCheckDelay(now, randomValue());
}

void updateTick() {
  AppState& a = app();
  if (!updatesOn) return;
  std::optional<CheckOutcome> check;
  std::optional<DownloadOutcome> download;
  // One call can bring both outcomes. The check is handled first, and the download is judged by
  // its own recorded manifest, so a changed offer does not affect it.
  if (a.updates.takeResults(a.updateChanges, check, download)) {
    if (check) onCheckOutcome(*check);
    if (download) onDownloadOutcome(*download);
  }
  const uint64_t now = platform::tickCount64();
  if (a.updateDownload) {
    const std::wstring text = downloadNotice(a.updateDownload->version, a.updates.received, a.updateDownload->installer.size);
    // An unchanged text is not shown again, which saves a repaint on each tick. If another message
    // has taken the line, the texts differ and the progress returns on the next tick.
    if (text != a.roomMessage) showNotice(text, kOfferNoticeMs);
  }
  // The game search only once the time has come.
  if (now < a.updateCheckDueAt) return;
  if (!updateCheckDue(now, a.updateCheckDueAt, findGameWindow() != nullptr, a.updates.isBusy())) return;
  // A refused request leaves the due time in the past, so the next tick tries again. An accepted
  // one moves it out of reach, so no second check starts while the first is running.
  if (a.updates.requestCheck(windowsUpdateServices(), manifestUrl, runningVersion, windowsVersion))
    a.updateCheckDueAt = UINT64_MAX;  // the outcome sets the next
}

void runUpdateMenuItem() {
  AppState& a = app();
  if (!a.updateOffer || a.updateDownload) return;
  // The dialog runs the panel's timers: what it shows is what is installed, whatever a check brings meanwhile.
  const UpdateManifest offer = *a.updateOffer;
  // Decides what the dialog is told: a copy running outside the registered install folder is
  // treated as portable. An Install answer leads to the download, an OpenPage answer to the
  // browser, and any other answer changes nothing.
  const bool installed = runsFromInstallFolder(exeFolder(), installLocation());
  const UpdateChoice choice = showUpdateDialog(offer, runningVersion, !installed);
  if (choice == UpdateChoice::Install) startDownload(offer);
  else if (choice == UpdateChoice::OpenPage) openDownloadPage(offer);
}

std::wstring updateTipLine() {
  const AppState& a = app();
  return a.updateOffer ? L"\n" + updateTrayLine(a.updateOffer->version) : std::wstring();
}

}  // namespace qelt
