#include <windows.h>

#include <string>

#include "platform/platform.hpp"
#include "state/app_state.hpp"
#include "state/settings.hpp"
#include "state/settings_file.hpp"

namespace qelt {

namespace {

std::wstring readSetting(const wchar_t* section, const wchar_t* key, const std::wstring& path) {
  std::wstring buffer(32768, L'\0');
  const DWORD n = GetPrivateProfileStringW(section, key, L"", buffer.data(), 32768, path.c_str());
  buffer.resize(n);
  return buffer;
}

bool writeWholeFile(const std::wstring& path, const std::string& bytes, DWORD disposition) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                  written == bytes.size();
  CloseHandle(file);
  return ok;
}

// A new file starts with the UTF-16LE mark; an existing one without a mark is rewritten as UTF-16LE with
// the same settings. A file that cannot be read or replaced is left as it is: the write then tells.
void makeSettingsFileUnicode(const std::wstring& path) {
  if (writeWholeFile(path, "\xFF\xFE", CREATE_NEW)) return;
  std::string bytes;
  if (!platform::readWholeFile(path, 65536, 4 << 20, bytes) || startsWithByteOrderMark(bytes)) return;
  const std::wstring fresh = path + L".new";
  if (!writeWholeFile(fresh, unicodeSettingsBytes(bytes), CREATE_ALWAYS) ||
      !MoveFileExW(fresh.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING))
    DeleteFileW(fresh.c_str());
}

}  // namespace

void LoadDisplaySettings() {
  AppState& a = app();
  const wchar_t* path = a.settingsPath.c_str();
  a.showReroll = GetPrivateProfileIntW(L"display", L"showReroll", 1, path) != 0;
  a.showSkin = GetPrivateProfileIntW(L"display", L"showSkin", 1, path) != 0;
  a.audioEnabled = GetPrivateProfileIntW(L"audio", L"enabled", 1, path) != 0;
  loadGridSetting();
}

void loadGridSetting() {
  AppState& a = app();
  wchar_t grid[512] = {};
  GetPrivateProfileStringW(L"capture", L"grid", L"", grid, 512, a.settingsPath.c_str());
  if (auto parsed = parseGridSetting(grid)) a.captureGrid = *parsed;
}

std::wstring readLogRootSetting() { return readSetting(L"platform", L"logRoot", app().settingsPath); }

bool writeSetting(const wchar_t* section, const wchar_t* key, const std::wstring& value) {
  const std::wstring& path = app().settingsPath;
  if (path.empty()) return false;
  makeSettingsFileUnicode(path);
  if (!WritePrivateProfileStringW(section, key, value.c_str(), path.c_str())) return false;
  // The profile functions may answer from what they keep in memory; the flush makes the next read
  // come from the file.
  WritePrivateProfileStringW(nullptr, nullptr, nullptr, path.c_str());
  return readSetting(section, key, path) == value;
}

void writeBoolSetting(const wchar_t* section, const wchar_t* key, bool on) {
  writeSetting(section, key, on ? L"1" : L"0");
}

void saveGrid() { writeSetting(L"capture", L"grid", formatGridSetting(app().captureGrid)); }

}  // namespace qelt
