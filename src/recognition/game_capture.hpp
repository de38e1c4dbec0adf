// The decisions of the live capture step, apart from the windows it acts on:
// whether it runs, what follows from what it reads of the game and the panel
// (a situation, docking, the area to copy), when a copied picture has
// settled, and when a black copy is replaced by a print of the game window.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "recognition/capture_grid.hpp"
#include "recognition/game_window.hpp"
#include "recognition/pixel_buffer.hpp"

namespace qelt {

// Every way the step can end without a live result; each has two lines for
// the user (what happened, what to do).
enum class CaptureSituation {
  NoGameWindow,
  GameMinimised,
  GameNotInFront,
  AreaOutsideClient,
  PanelOverArea,
  AreaCovered,
  CopyFailed,
  CopyBlack,
  NoOccupiedCell,
};
struct SituationLines {
  const wchar_t* first;
  const wchar_t* second;
};
SituationLines situationLines(CaptureSituation situation);

// Whether the step looks at the game at all: not in screenshot test mode, not
// paused, not once the local pick is confirmed, and with the panel minimised
// only in a room (whose teammates still want the cells).
bool captureRuns(bool testMode, bool paused, bool localPickConfirmed, bool panelMinimised, bool inRoom);

// What the step reads of the game window it found.
struct GameView {
  bool found = false;
  bool minimised = false;
  bool inFront = false;
  bool clientKnown = false;  // client size and origin could be read
  int32_t x = 0;             // client origin on the screen
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  double scale = 1.0;  // overlayScale of the game's monitor
};

// What it reads of the panel.
struct PanelView {
  bool exists = false;
  bool minimised = false;
  bool shown = false;  // visible and not minimised
  bool movedByUser = false;
  PixelRect rect;  // screen coordinates
};

struct ScreenPoint {
  int32_t x = 0;
  int32_t y = 0;
};
// Where the docked panel goes for a game client origin.
ScreenPoint dockPosition(int32_t clientX, int32_t clientY, double scale);

// The twelve command-card cells with a margin, in client coordinates; the
// right and bottom edges are cut back to the client area, the others are not.
PixelRect candidateArea(const CaptureGrid& grid, int32_t width, int32_t height);
bool areaInsideClient(const PixelRect& area, int32_t width, int32_t height);

// What the step does before it copies anything.
struct CapturePlan {
  std::optional<CaptureSituation> failure;  // the capture flag is cleared with this situation
  bool hideCue = false;
  std::optional<ScreenPoint> dockAt;  // the panel moves there first
  bool copy = false;                  // copy screenArea, then settle and cut
  PixelRect area;                     // the candidate area, client coordinates
  PixelRect screenArea;               // the same on the screen
};
// `windowsAbove` (the windows above the game, without the panel and the cue;
// those that do not reach into the copied area on the screen may be left out)
// is asked only once the game is in front and the area fits.
CapturePlan planCapture(const GameView& game, const PanelView& panel, const CaptureGrid& grid,
                        const std::function<std::vector<WindowAbove>(const PixelRect& screenArea)>& windowsAbove);

// A copied area is recognised once it shows the same picture on two ticks in a
// row, again every 20 ticks while it stays, and at once when forced.
struct SettleState {
  uint64_t lastFingerprint = 0;
  int32_t repeatCount = 0;
};
bool pictureSettled(SettleState& state, uint64_t fingerprint, bool forced);
// The step was kept from copying (game in the background, area covered, …):
// the picture it last saw is taken at once when it shows again, so that the
// cells and the cue frame come back without waiting for the 3-second round.
void settleInterrupted(SettleState& state);

// Every pixel black (alpha aside) outside `except` (the cue frame's window,
// which the copy may show over the black): what a screen copy shows of a game
// drawn where the copy does not see it (exclusive fullscreen, some
// windowed-game optimisations).
bool uniformlyBlack(const PixelBuffer& picture, const std::optional<PixelRect>& except = std::nullopt);
// A black copy is replaced by a print of the game window. A print that was
// black too is tried again only every 20 black ticks (3 s), or when forced,
// since printing renders the whole window.
struct PrintRetry {
  int32_t wait = 0;
};
bool printDue(PrintRetry& retry, bool forced);
void printWasBlack(PrintRetry& retry);

}  // namespace qelt
