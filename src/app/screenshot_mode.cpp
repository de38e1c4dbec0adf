/*
 * Drops the test picture and the state derived from it, then unpauses, leaving the candidates,
 * selection and settle state empty.
 */
#include "app/screenshot_mode.hpp"

#include "state/app_state.hpp"

namespace qelt {

void leaveScreenshotTest() {
  AppState& a = app();
  a.screenshotTestMode = false;
  a.testImage = PixelBuffer{};
  a.captureGrid = CaptureGrid{};
  a.paused = false;
  a.candidates = CandidateSet{};
  a.candidateSignature.clear();
  a.selectedTarget = kTargetNone;
  a.selectionFromHint = false;
  a.captureSettle = SettleState{};
}

}  // namespace qelt
