// The cue overlay: the pulsing frame over the game window around the selected
// command-card cell or button.
#pragma once
#include <windows.h>

namespace qelt {

void updateCue();
LRESULT CALLBACK CueWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void hideCue();
// Keeps the frame out of screen copies where the system can.
void excludeCueFromCapture(HWND cue);

}  // namespace qelt
