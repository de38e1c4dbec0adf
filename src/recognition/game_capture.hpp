// The decisions of the live capture and of the cue frame, apart from the
// windows they act on: which window is the game, the candidate area of its
// command card, when a copied picture has settled, and where and in which
// colour the cue frame is drawn.
#pragma once
#include <cstdint>
#include <string>

#include "recognition/capture_grid.hpp"
#include "recognition/pixel_buffer.hpp"

namespace qelt {

// The title, lower-cased character by character, contains "warcraft iii" or
// "魔兽争霸 iii", or is exactly "warcraft".
bool isGameTitle(const std::wstring& title);
// Minimised, or a client area of at least 400 x 300.
bool isGameWindowSize(bool minimised, int32_t clientWidth, int32_t clientHeight);

// Where the docked panel goes for a game client origin.
struct ScreenPoint {
  int32_t x = 0;
  int32_t y = 0;
};
ScreenPoint dockPosition(int32_t clientX, int32_t clientY, double dpiScale);

// The twelve command-card cells with a margin, in client coordinates; the
// right and bottom edges are cut back to the client area, the others are not.
PixelRect candidateArea(const CaptureGrid& grid, int32_t width, int32_t height);
bool areaInsideClient(const PixelRect& area, int32_t width, int32_t height);
bool intersects(const PixelRect& a, const PixelRect& b);

// A copied area is recognised once it shows the same picture on two ticks in a
// row, again every 20 ticks while it stays, and at once when forced.
struct SettleState {
  uint64_t lastFingerprint = 0;
  int32_t repeatCount = 0;
};
bool pictureSettled(SettleState& state, uint64_t fingerprint, bool forced);

// A width x height picture of zero pixels with `area` placed at (x, y).
PixelBuffer placeInFrame(const PixelBuffer& area, int32_t width, int32_t height, int32_t x, int32_t y);

// Takes the cue frame out of a copied area: the band between the frame
// window's rectangle and the cell it surrounds (both relative to the area) gets
// the pixels of `clean`, the last copy taken without the frame, or zero when
// that copy has another size. The frame pulses, so a picture that contained
// it would never settle; and its pen reaches into the neighbouring cell, so a
// blank band would change that cell's picture whenever the frame comes or goes.
void restoreUnderCueFrame(PixelBuffer& area, const PixelBuffer& clean, const PixelRect& frameWindow, int32_t pad);

// The cue frame: the command-card cell of a target (-1 when none), the
// padding and pen width at a DPI scale, and the pen colour (COLORREF) at an
// animation phase 0-7 — green for a candidate, amber for a button.
int cueCell(int target);
int32_t cuePad(double dpiScale);
int32_t cuePenWidth(double dpiScale);
uint32_t cuePenColour(int target, int phase);

}  // namespace qelt
