// Screenshot test mode's state changes that need no window.
#pragma once

namespace qelt {

// Back to live capture: the test picture and its grid go, and so does
// everything cut from it (cells, their signature, the selection), so that no
// test cell stays in the panel or reaches the room before the game's own
// cells arrive. The caller hides the cue, re-reads the saved grid and forces
// a capture step.
void leaveScreenshotTest();

}  // namespace qelt
