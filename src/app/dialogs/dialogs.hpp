// The modal windows opened from the panel.
#pragma once
#include <windows.h>

namespace qelt {

// The platform-path dialog; true when a folder was confirmed and saved.
bool ShowPlatformPathDialog(bool firstRun);
void startCalibration();
LRESULT CALLBACK CalibrationWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void showRoomDialog();

}  // namespace qelt
