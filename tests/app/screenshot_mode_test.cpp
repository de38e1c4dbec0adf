#include "app/screenshot_mode.hpp"

#include <gtest/gtest.h>

#include "support/app_fixture.hpp"

namespace qelt {
namespace {

using ScreenshotMode = test::FreshApp;

// A test picture's cells with a selection on one of them, as a hint had made it.
TEST_F(ScreenshotMode, LeavingTakesTheTestCellsAlong) {
  AppState& a = app();
  game(1);
  a.screenshotTestMode = true;
  a.testImage.width = a.testImage.height = 2;
  a.testImage.pixels.assign(4, 0xFF102030u);
  a.captureGrid.left = 0.7;
  a.candidates.cells = {cell(0), cell(5)};
  a.candidateSignature = L"0:1;5:2;";
  a.selectedTarget = 5;
  a.selectionFromHint = true;
  a.captureSettle.lastFingerprint = 7;
  a.captureSettle.repeatCount = 3;

  leaveScreenshotTest();
  EXPECT_FALSE(a.screenshotTestMode);
  EXPECT_FALSE(a.paused);
  EXPECT_FALSE(isValid(a.testImage));
  EXPECT_DOUBLE_EQ(a.captureGrid.left, CaptureGrid{}.left);
  EXPECT_TRUE(a.candidates.cells.empty());
  EXPECT_TRUE(a.candidateSignature.empty());
  EXPECT_EQ(a.selectedTarget, kTargetNone);
  EXPECT_FALSE(a.selectionFromHint);
  EXPECT_EQ(a.captureSettle.lastFingerprint, 0u);
  EXPECT_EQ(a.captureSettle.repeatCount, 0);
  EXPECT_EQ(a.session.players.size(), 10u);  // the game itself stays
}

}  // namespace
}  // namespace qelt
