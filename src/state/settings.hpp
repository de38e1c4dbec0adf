// The settings file: %LOCALAPPDATA%\QeltHeroSwap\prototype.ini, read and
// written only through the private-profile functions, one key at a time.
#pragma once
#include <string>

namespace qelt {

// display/showReroll, display/showSkin, audio/enabled and capture/grid.
void LoadDisplaySettings();
// capture/grid alone, into captureGrid when it parses.
void loadGridSetting();
// platform/logRoot, empty when missing.
std::wstring readLogRootSetting();
// One key, written and read back from the file: false when the path is empty, the write fails or the
// file does not hold what was written.
bool writeSetting(const wchar_t* section, const wchar_t* key, const std::wstring& value);
// A boolean key as "1" or "0"; nothing happens while the settings path is empty.
void writeBoolSetting(const wchar_t* section, const wchar_t* key, bool on);
// capture/grid from the current captureGrid.
void saveGrid();

}  // namespace qelt
