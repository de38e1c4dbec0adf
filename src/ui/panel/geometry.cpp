/*
 * Turns the panel's fixed design layout, 1120 units wide, into window pixels. Rectangles are built
 * from design corners; each corner is multiplied by the axis zoom and the DPI scale held in app()
 * and then rounded. Row positions depend on which rows are expanded, so a stored rectangle goes
 * stale once zoom, DPI or candidates change. Dragging runs the other way: a client size is divided
 * by the size at zoom 1.0 and clamped to give the zoom.
 */
#include "ui/panel/geometry.hpp"

#include <algorithm>
#include <cmath>

namespace qelt {
namespace {

constexpr uint32_t kPlayerColours[12] = {0x4141DC, 0xFF8250, 0xCDD746, 0xE669B9, 0x50DCEB, 0x46A0F5,
                                         0x5FCD50, 0xB991EB, 0xB4AFAA, 0xEBA57D, 0x739B41, 0x647DA0};

}  // namespace

uint32_t playerColour(int colorIndex) {
  return colorIndex >= 0 && colorIndex < 12 ? kPlayerColours[colorIndex] : colour::kMuted;
}

int roundPixel(double value) { return static_cast<int>(std::lround(value)); }
int designX(double x) { return roundPixel(x * app().zoomX * app().dpiScale); }
int designY(double y) { return roundPixel(y * app().zoomY * app().dpiScale); }

// Rounds the corners rather than a width, so neighbours that share a design edge share a pixel
// edge. At a combined scale of 1.25, the minimise box ends and the close box starts at 1340.
PixelRect designCorners(double left, double top, double right, double bottom) {
  return {designX(left), designY(top), designX(right), designY(bottom)};
}
PixelRect DesignRect(double x, double y, double w, double h) { return designCorners(x, y, x + w, y + h); }

bool contains(const PixelRect& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }
bool isEmpty(const PixelRect& r) { return r.right <= r.left || r.bottom <= r.top; }

PixelRect closeBoxRect() { return designCorners(1072, 0, 1120, 40); }
PixelRect minimiseBoxRect() { return DesignRect(1022, 0, 50, 40); }
PixelRect MenuButtonRect() { return designCorners(974, 5, 1022, 35); }
PixelRect MenuItemRect(int i) { return designCorners(912, 42 + 31 * i, 1106, 71 + 31 * i); }
PixelRect rerollCheckboxRect() { return designCorners(530, 7, 652, 35); }
PixelRect skinCheckboxRect() { return designCorners(656, 7, 778, 35); }

PixelRect TileRect(int row, int kind) {
  if (kind != 0 && !TileShown(row, kind)) return {};
  // Kind 2 closes the gap when tile 1 is hidden: it moves from x 644 to x 587.
  const int p = kind == 2 ? (TileShown(row, 1) ? 2 : 1) : kind;
  return DesignRect(530 + 57 * p, RowTop(row) + 110, 48, 48);
}

// Four cells to a line: slot 5 falls in column 1 of the second line, at x 784 and 170 below the
// row top.
PixelRect CandidateRect(int row, int slot) {
  return DesignRect(714 + 70 * (slot % 4), RowTop(row) + 102 + 68 * (slot / 4), 64, 64);
}

PixelRect localCandidateRect(int slot) { return slot >= 0 && slot < 8 ? CandidateRect(LocalRow(), slot) : PixelRect{}; }
PixelRect nameStripRect(int row) { return DesignRect(530, RowTop(row) + 78, 171, 24); }

int RowTop(int row) {
  int top = kRowPitch * row;
  for (int j = 0; j < row; ++j) top += RowExpanded(j) ? kRowExpansion : 0;
  return top;
}

int PanelDesignHeight() {
  int h = kBaseHeight;
  for (int r = 0; r < 5; ++r) h += RowExpanded(r) ? kRowExpansion : 0;
  return h;
}

HitZone hitTest(int x, int y, int w, int h) {
  const int b = roundPixel(4 * app().dpiScale);
  // Corners are tested before sides because a corner pixel also satisfies the side tests.
  if (x < b && y < b) return HitZone::TopLeft;
  if (y < b && x >= w - b) return HitZone::TopRight;
  if (x < b && y >= h - b) return HitZone::BottomLeft;
  if (x >= w - b && y >= h - b) return HitZone::BottomRight;
  if (x < b) return HitZone::Left;
  if (x >= w - b) return HitZone::Right;
  if (y < b) return HitZone::Top;
  if (y >= h - b) return HitZone::Bottom;
  // The checkboxes lie inside the caption zone, so they must be tested first or clicks on them
  // would read as caption.
  if (contains(rerollCheckboxRect(), x, y) || contains(skinCheckboxRect(), x, y)) return HitZone::Client;
  if (y < designY(kTitleBarHeight) && x < designX(kCaptionZoneWidth)) return HitZone::Caption;
  return HitZone::Client;
}

namespace {
// The client size at zoom 1.0 for the current DPI and row expansion.
void baseClientSize(int& bw, int& bh) {
  const double s = app().dpiScale;
  bw = roundPixel(kCanvasWidth * s);
  bh = roundPixel(PanelDesignHeight() * s);
  // Keeps both sizes above zero, since zoomForClientSize divides by them.
  if (bw < 2) bw = 1;
  if (bh < 2) bh = 1;
}
}  // namespace

Zoom zoomForClientSize(int clientWidth, int clientHeight) {
  int bw, bh;
  baseClientSize(bw, bh);
  return {std::clamp(static_cast<double>(clientWidth) / bw, kMinZoom, kMaxZoom),
          std::clamp(static_cast<double>(clientHeight) / bh, kMinZoom, kMaxZoom)};
}

PixelRect minimumTrackSize() {
  const double s = app().dpiScale;
  return {0, 0, roundPixel(760 * s), roundPixel(std::max(0.55 * PanelDesignHeight(), 150.0) * s)};
}

std::vector<PixelRect> candidateTooltipRects() {
  std::vector<PixelRect> rects(8);
  for (const CandidateCell& cell : app().candidates.cells) {
    if (cell.slot < 0 || cell.slot >= 8) continue;
    const PixelRect r = localCandidateRect(cell.slot);
    if (!isEmpty(r)) rects[static_cast<size_t>(cell.slot)] = r;
  }
  return rects;
}

bool sameRect(const PixelRect& a, const PixelRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

PixelRect maximumTrackSize() {
  int bw, bh;
  baseClientSize(bw, bh);
  return {0, 0, roundPixel(bw * kMaxZoom), roundPixel(bh * kMaxZoom)};
}

std::vector<PixelRect> progressStrips() {
  std::vector<PixelRect> strips;
  for (const PlayerRecord& p : app().session.players) {
    if (!PreselectedHero(p)) continue;
    int a = p.teamId == 0 ? p.slotId - 1 : p.teamId == 1 ? p.slotId - 7 : -1;
    // Rejects slots outside the five columns and other teams, which also keeps teamId a valid
    // index into kLineUpTop. Team 1, slot 8 gives column 1 and a strip from x 113 to 191 at y 479.
    if (a < 0 || a > 4) continue;
    const int y = kLineUpTop[p.teamId] + 82;
    strips.push_back(designCorners(18 + 95 * a, y, 96 + 95 * a, y + 3));
  }
  return strips;
}

}  // namespace qelt
