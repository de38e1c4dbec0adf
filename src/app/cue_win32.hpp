// The cue overlay: the pulsing frame over the game window around the selected
// command-card cell or button.
#pragma once
#include <windows.h>

#include "recognition/game_capture.hpp"

namespace qelt {

// Places, raises or hides the frame for the selection; `known` is the game as
// the capture step has just read it, if it ran this tick.
void updateCue(const GameView* known = nullptr);
LRESULT CALLBACK CueWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void hideCue();
// Keeps the frame out of screen copies where the system can.
void excludeCueFromCapture(HWND cue);

}  // namespace qelt
