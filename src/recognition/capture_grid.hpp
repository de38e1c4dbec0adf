// Where the command-card cells lie in the game's client area, as fractions of its width and height:
// two candidate rows of four cells (0-7) and the button row (8 random, 9 reroll, 10 skin, 11).
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace qelt {

// The command-card target the user selects: a candidate slot 0-7 or one of these.
inline constexpr int kTargetNone = -1;
inline constexpr int kTargetReroll = -2;
inline constexpr int kTargetSkin = -3;
inline constexpr int kTargetRandom = -4;

struct CaptureGrid {
  double left = 0.77265;
  double top = 0.7824;
  double columnStep = 0.0546;
  double rowStep = 0.0713;
  double cellWidth = 0.0473;
  double cellHeight = 0.0674;
};

// Pixels; left and top inclusive, right and bottom exclusive.
struct PixelRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

// Round half away from zero, held within +-1e9 so that later sums of two edges stay in int32 range
// whatever grid or size arrives.
int32_t roundEdge(double value);

// Cell 0..11 of a width x height client area.
PixelRect cellRect(const CaptureGrid& grid, int32_t width, int32_t height, int cell);

// The settings value "l,t,cs,rs,cw,ch" as scanf's "%lf,%lf,%lf,%lf,%lf,%lf" reads it; none unless all
// six convert, are finite and place the twelve cells inside the picture.
std::optional<CaptureGrid> parseGridSetting(const std::wstring& text);

// The six values with "%f", joined by commas.
std::wstring formatGridSetting(const CaptureGrid& grid);

struct DragPoint {
  int32_t x = 0;
  int32_t y = 0;
};

// The grid of a rectangle dragged over the two candidate rows of a pictureWidth x pictureHeight
// picture, or none when it is too small or leaves no room for the cells and the button row.
std::optional<CaptureGrid> gridFromDrag(DragPoint a, DragPoint b, int32_t pictureWidth, int32_t pictureHeight);

}  // namespace qelt
