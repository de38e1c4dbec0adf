#include <windows.h>

#include <string>

#include "state/app_state.hpp"
#include "state/settings.hpp"

namespace qelt {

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

std::wstring readLogRootSetting() {
  std::wstring buffer(32768, L'\0');
  DWORD n = GetPrivateProfileStringW(L"platform", L"logRoot", L"", buffer.data(), 32768, app().settingsPath.c_str());
  buffer.resize(n);
  return buffer;
}

void writeBoolSetting(const wchar_t* section, const wchar_t* key, bool on) {
  if (app().settingsPath.empty()) return;
  WritePrivateProfileStringW(section, key, on ? L"1" : L"0", app().settingsPath.c_str());
}

void saveGrid() {
  WritePrivateProfileStringW(L"capture", L"grid", formatGridSetting(app().captureGrid).c_str(),
                             app().settingsPath.c_str());
}

}  // namespace qelt
