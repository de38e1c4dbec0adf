// Panel geometry: design units to pixels, every rectangle of the panel, hit
// testing of the borders and title bar, and zoom from a dragged size.
#pragma once
#include <cstdint>
#include <vector>

#include "recognition/capture_grid.hpp"
#include "ui/panel/panel_model.hpp"

namespace qelt {

inline constexpr int kCanvasWidth = 1120;
inline constexpr int kBaseHeight = 650;
inline constexpr int kRowPitch = 102;
inline constexpr int kRowExpansion = 64;
inline constexpr int kTitleBarHeight = 40;
inline constexpr int kCaptionZoneWidth = 965;
inline constexpr double kMinZoom = 0.55;
inline constexpr double kMaxZoom = 2.0;

// Colours (COLORREF 0x00BBGGRR).
namespace colour {
inline constexpr uint32_t kBackground = 0x1B1B16;
inline constexpr uint32_t kText = 0xEEF2EE;
inline constexpr uint32_t kMuted = 0xB9C1B5;
inline constexpr uint32_t kConnected = 0xADD79B;
inline constexpr uint32_t kNotice = 0x75CCF6;
inline constexpr uint32_t kRule = 0x444F41;
inline constexpr uint32_t kRow = 0x25251F;
inline constexpr uint32_t kLink1 = 0xDDD340;
inline constexpr uint32_t kLink2 = 0xF584DC;
inline constexpr uint32_t kLink1Tint = 0x302F1D;
inline constexpr uint32_t kLink2Tint = 0x32292A;
inline constexpr uint32_t kMenuBorder = 0x5E6B5A;
inline constexpr uint32_t kCardFrame = 0x42493C;
inline constexpr uint32_t kHighlightFill = 0x313E2B;
inline constexpr uint32_t kHighlightFrame = 0xADD79B;
}  // namespace colour

// Warcraft III player colours by colour index; muted outside 0-11.
uint32_t playerColour(int colorIndex);

// Round half away from zero, as every design-to-pixel conversion does.
int roundPixel(double value);
int designX(double x);
int designY(double y);
PixelRect DesignRect(double x, double y, double w, double h);
// A design rectangle given by its corners.
PixelRect designCorners(double left, double top, double right, double bottom);
bool contains(const PixelRect& r, int x, int y);
bool isEmpty(const PixelRect& r);

PixelRect closeBoxRect();
PixelRect minimiseBoxRect();
PixelRect MenuButtonRect();
PixelRect MenuItemRect(int i);
PixelRect rerollCheckboxRect();
PixelRect skinCheckboxRect();
PixelRect TileRect(int row, int kind);
PixelRect CandidateRect(int row, int slot);
PixelRect localCandidateRect(int slot);
PixelRect nameStripRect(int row);
// The rectangles of the eight local-cell tooltips, by slot; empty where no
// cell is shown.
std::vector<PixelRect> candidateTooltipRects();
bool sameRect(const PixelRect& a, const PixelRect& b);

int RowTop(int row);
int PanelDesignHeight();

enum class HitZone { Client, Caption, Left, Right, Top, Bottom, TopLeft, TopRight, BottomLeft, BottomRight };
HitZone hitTest(int x, int y, int clientWidth, int clientHeight);

// The zooms for a client size reached by a user's drag.
struct Zoom {
  double x = 1.0;
  double y = 1.0;
};
Zoom zoomForClientSize(int clientWidth, int clientHeight);
// Minimum tracking size in pixels.
PixelRect minimumTrackSize();
// Maximum tracking size in pixels: the size at the largest zoom, so a drag
// never grows the window past what the content fills.
PixelRect maximumTrackSize();

// The colour-bar strips under the line-up cards whose player has a
// pre-selected hero; the animation timer repaints exactly these.
// Design y of the top of each team's line-up cards (team 0, team 1).
inline constexpr int kLineUpTop[2] = {108, 397};

std::vector<PixelRect> progressStrips();

}  // namespace qelt
