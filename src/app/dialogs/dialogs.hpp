// The modal windows opened from the panel.
#pragma once
#include <windows.h>

#include "update/update_manifest.hpp"

namespace qelt {

// The platform-path dialog; true when a folder was confirmed and saved.
bool ShowPlatformPathDialog(bool firstRun);
void startCalibration();
LRESULT CALLBACK CalibrationWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void showRoomDialog();

// The update dialog: the offered release's notes, and the question. A portable copy is offered the
// download page instead of the installer.
enum class UpdateChoice { Later, Install, OpenPage };
UpdateChoice showUpdateDialog(const UpdateManifest& offer, const VersionNumber& running, bool portable);

}  // namespace qelt
