// The capture step of the tick, the capture flag with the two lines that say
// what it means, and the hand-over of new candidates to the panel.
#pragma once
#include <windows.h>

#include <optional>
#include <string>

#include "recognition/extraction.hpp"
#include "recognition/game_capture.hpp"

namespace qelt {

// The game window among the visible top-level windows (gameWindowRank), or null.
HWND findGameWindow();
// The game as the step read it, when it ran.
std::optional<GameView> captureStep(bool forced);
// Forgets the settling picture, so the next step starts afresh.
void resetCaptureProgress();
// What the capture step and the cue read of the game window (null: not found);
// `known` spares the reads the search for the game has just made.
GameView gameView(HWND game, const WindowFacts* known = nullptr);

void setCaptureOk(bool ok, const std::wstring& situation, const std::wstring& advice);
void handOverCandidates(CandidateSet set, const std::wstring& source);

}  // namespace qelt
