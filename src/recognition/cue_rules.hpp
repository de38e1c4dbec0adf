// The decisions of the cue frame, apart from its window: whether it shows and
// where, what its window does on a tick, how it is drawn, and what screen
// copies of the game show of it and how the capture step takes it out.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>

#include "recognition/capture_grid.hpp"
#include "recognition/game_capture.hpp"
#include "recognition/pixel_buffer.hpp"

namespace qelt {

// The command-card cell of a target (-1 when none), the padding and pen width
// at a scale, and the pen colour (COLORREF) at an animation phase 0-7 — green
// for a candidate, amber for a button.
int cueCell(int target);
int32_t cuePad(double scale);
int32_t cuePenWidth(double scale);
uint32_t cuePenColour(int target, int phase);

// What the frame depends on besides the game window.
struct CueState {
  bool localPickConfirmed = false;
  bool cueExists = false;
  bool panelMinimised = false;
  bool selectionFromHint = false;
  int target = kTargetNone;
  bool testMode = false;
  bool paused = false;
  bool panelHidden = false;
  bool captureOk = false;
  CaptureGrid grid;
};

// The frame window's rectangle on the screen, or none when the frame is
// hidden. `game` is read only when everything else lets the frame show.
std::optional<PixelRect> cueRect(const CueState& state, const std::function<GameView()>& game);

// What the frame window does on an update: hide, be placed (moved, sized,
// shown, topmost), only go back to the top of the z-order (another window
// was raised above it: the panel refitting, a topmost game), or nothing.
enum class CueMove { Hide, Place, Raise, Keep };
// `windowAbove` is asked only when the frame stays where it is.
CueMove cueMove(const std::optional<PixelRect>& wanted, bool shown, const PixelRect& shownAt,
                const std::function<bool()>& windowAbove);

// Excluding a window from screen copies (WDA_EXCLUDEFROMCAPTURE) works from
// Windows 10 2004 (build 19041); before, the system treats it as WDA_MONITOR
// and copies show the whole window black.
inline constexpr uint32_t kExcludeFromCaptureBuild = 19041;
bool wantCaptureExclusion(uint32_t build);

// What a screen copy shows where the frame window lies.
enum class CueInCopy {
  Absent,    // the exclusion is honoured: the game as it is
  Drawn,     // no exclusion: the pen round the cell, the game inside
  BlackBox,  // the exclusion acts as WDA_MONITOR: the whole window black
};
CueInCopy cueInScreenCopies(bool exclusionSet, uint32_t build);

// Takes the frame out of a copied area. Where the frame can be in the copy
// (the pen's band for Drawn, the whole window for BlackBox) the pixels come
// from `clean`, the last copy taken without the frame, or are zero when that
// copy has another size. A copy that cannot hold the frame (none shown, or
// Absent) becomes the new `clean`. `frameWindow` is relative to the area. The
// frame pulses, so a picture that contained it would never settle; its pen
// reaches into the neighbouring cell, so the band must not be left blank.
void takeCueOut(PixelBuffer& copy, PixelBuffer& clean, const std::optional<PixelRect>& frameWindow, int32_t pad,
                CueInCopy kind);

}  // namespace qelt
