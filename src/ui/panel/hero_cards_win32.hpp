// Painting of hero cards and tiles.
#pragma once
#include <windows.h>

#include "recognition/pixel_buffer.hpp"

namespace qelt {

enum class Placeholder { Question, Dash };

void paintTile(HDC dc, const RECT& tile, const PixelBuffer* picture, bool highlighted, Placeholder placeholder);
void paintLineUp(HDC dc, int team);
// Only the colour bars of players with a pre-selected hero (the animation step).
void paintProgressBars(HDC dc);

}  // namespace qelt
