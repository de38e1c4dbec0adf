// The live side of recognition: the capture step of the tick, the cue overlay
// over the game window, the capture flag and the hand-over of new candidates.
#pragma once
#include <windows.h>

#include <string>

#include "recognition/extraction.hpp"

namespace qelt {

void captureStep(bool forced);
// Forgets the settling picture, so the next step starts afresh.
void resetCaptureProgress();

void updateCue();
LRESULT CALLBACK CueWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void hideCue();

// The flag with the two lines that say what it means for the user.
void setCaptureOk(bool ok, const std::wstring& situation, const std::wstring& advice);
void handOverCandidates(CandidateSet set, const std::wstring& source);

}  // namespace qelt
