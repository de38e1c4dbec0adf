// The capture step of the tick, the capture flag with the two lines that say
// what it means, and the hand-over of new candidates to the panel.
#pragma once
#include <windows.h>

#include <string>

#include "recognition/extraction.hpp"

namespace qelt {

// The first visible, unowned top-level window in z-order whose title and size are the game's.
HWND findGameWindow();
void captureStep(bool forced);
// Forgets the settling picture, so the next step starts afresh.
void resetCaptureProgress();

void setCaptureOk(bool ok, const std::wstring& situation, const std::wstring& advice);
void handOverCandidates(CandidateSet set, const std::wstring& source);

}  // namespace qelt
