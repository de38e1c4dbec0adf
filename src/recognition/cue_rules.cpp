/*
 * Decides where the cue frame around a command-card cell belongs, how it is coloured and whether
 * its window must move, and removes it from screen copies. The functions hold no state: the game
 * view and window order come in through callbacks, and the last clean picture is the caller's
 * buffer.
 */
#include "recognition/cue_rules.hpp"

#include <algorithm>
#include <cmath>

namespace qelt {

int cueCell(int target) {
  if (target >= 0 && target <= 7) return target;
  if (target == kTargetRandom) return 8;
  if (target == kTargetReroll) return 9;
  if (target == kTargetSkin) return 10;
  return -1;
}

int32_t cuePad(double scale) { return static_cast<int32_t>(std::lround(7 * scale)); }
int32_t cuePenWidth(double scale) { return static_cast<int32_t>(std::lround(3 * scale)); }

uint32_t cuePenColour(int target, int phase) {
  // The double remainder brings negative phases into 0 to 7 as well; -1 becomes 7. The brightness
  // then runs 255, 227, 199, 171, 143, 171, 199, 227 and starts over.
  const int p = ((phase % 8) + 8) % 8;
  const uint32_t a = static_cast<uint32_t>(p < 4 ? 255 - 28 * p : 28 * p + 31);
  const auto rgb = [](uint32_t r, uint32_t g, uint32_t b) { return r | (g << 8) | (b << 16); };
  if (target >= 0 && target <= 7) return rgb(55, a, 90);
  return rgb(a, 3 * a / 4, 45);
}

std::optional<PixelRect> cueRect(const CueState& s, const std::function<GameView()>& readGame) {
  if (s.localPickConfirmed || !s.cueExists) return std::nullopt;
  // With the panel minimised only a teammate's hint is shown over the game.
  if (s.panelMinimised && !s.selectionFromHint) return std::nullopt;
  if (s.target == kTargetNone || s.testMode || s.paused || s.panelHidden || !s.captureOk) return std::nullopt;
  const int cell = cueCell(s.target);
  if (cell < 0) return std::nullopt;
  // The game is read only after the checks on our own state have passed, so a hidden cue costs no
  // callback.
  const GameView game = readGame();
  if (!game.found || game.minimised || !game.inFront || !game.clientKnown) return std::nullopt;
  if (game.width < 1 || game.height < 1) return std::nullopt;
  const PixelRect r = cellRect(s.grid, game.width, game.height, cell);
  const int32_t pad = cuePad(game.scale);
  // The cell is relative to the client area, so the game's origin is added, and the pad widens the
  // frame on all four sides.
  return PixelRect{game.x + r.left - pad, game.y + r.top - pad, game.x + r.right + pad, game.y + r.bottom + pad};
}

CueMove cueMove(const std::optional<PixelRect>& wanted, bool shown, const PixelRect& at,
                const std::function<bool()>& windowAbove) {
  if (!wanted) return CueMove::Hide;
  const PixelRect& w = *wanted;
  if (!shown || w.left != at.left || w.top != at.top || w.right != at.right || w.bottom != at.bottom)
    return CueMove::Place;
  // The window order is queried only when the frame is already shown at the wanted place.
  return windowAbove() ? CueMove::Raise : CueMove::Keep;
}

bool wantCaptureExclusion(uint32_t build) { return build >= kExcludeFromCaptureBuild; }

CueInCopy cueInScreenCopies(bool exclusionSet, uint32_t build) {
  if (!exclusionSet) return CueInCopy::Drawn;
  return build >= kExcludeFromCaptureBuild ? CueInCopy::Absent : CueInCopy::BlackBox;
}

void takeCueOut(PixelBuffer& copy, PixelBuffer& clean, const std::optional<PixelRect>& frameWindow, int32_t pad,
                CueInCopy kind) {
  if (!isValid(copy)) return;
  if (!frameWindow || kind == CueInCopy::Absent) {
    // This copy has no cue in it, so it becomes the reference that later copies are patched from.
    clean = copy;
    return;
  }
  const PixelRect& f = *frameWindow;
  // A reference of another size cannot be matched pixel by pixel; the covered pixels are then set
  // to 0.
  const bool fits = clean.width == copy.width && clean.height == copy.height && isValid(clean);
  const bool whole = kind == CueInCopy::BlackBox;
  const int32_t top = std::max(f.top, 0), bottom = std::min(f.bottom, copy.height);
  const int32_t left = std::max(f.left, 0), right = std::min(f.right, copy.width);
  for (int32_t y = top; y < bottom; ++y) {
    const bool band = whole || y < f.top + pad || y >= f.bottom - pad;
    for (int32_t x = left; x < right; ++x) {
      const size_t i = static_cast<size_t>(y) * copy.width + x;
      // Only a band of pad pixels along each edge is replaced, unless the whole window is a black
      // box. With left 100, right 200 and pad 7, these are columns 100 to 106 and 193 to 199.
      // clean itself stays unchanged.
      if (band || x < f.left + pad || x >= f.right - pad) copy.pixels[i] = fits ? clean.pixels[i] : 0;
    }
  }
}

}  // namespace qelt
