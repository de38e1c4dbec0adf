// Which top-level window is the game, whether other windows cover its command
// card, and at which scale things are drawn over it: decisions over the facts
// the capture step reads from the system, apart from the calls that read them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "recognition/capture_grid.hpp"

namespace qelt {

// The title, lower-cased character by character, contains "warcraft iii" or
// "魔兽争霸 iii", or is exactly "warcraft".
bool isGameTitle(const std::wstring& title);
// Minimised, or a client area of at least 400 x 300.
bool isGameWindowSize(bool minimised, int32_t clientWidth, int32_t clientHeight);

// A visible top-level window without owner, as the search for the game sees it.
struct WindowFacts {
  std::wstring title;
  std::wstring className;
  bool minimised = false;
  int32_t clientWidth = 0;
  int32_t clientHeight = 0;
};

// How strongly a window claims to be the game by its name: 0 not at all
// (Explorer folder windows never), 1 a browser or chat window whose title
// names the game, 2 a window of another kind whose title names it, 3 one
// titled exactly as the game, 4 the game's own window class "Warcraft III".
int gameNameRank(const std::wstring& title, const std::wstring& className);
// The same for a window of the game's size; 0 for any other.
int gameWindowRank(const WindowFacts& window);

// The index in `topFirst` (z-order, topmost first) of the game window, or -1:
// the highest rank wins, then the window taken last time (`current`, -1 for
// none), then the topmost. So a window of no higher rank raised above the game
// never replaces it.
int chooseGameWindow(const std::vector<WindowFacts>& topFirst, int current);
// Whether the search may stop at this window: the one taken last time, at the
// highest rank, which no window further down can replace.
bool endsGameSearch(const WindowFacts& window, bool current);

// Whether two rectangles share a pixel (touching edges do not).
bool intersects(const PixelRect& a, const PixelRect& b);

// A visible window above the game in z-order. See-through windows (click-
// through overlays, fully transparent layered windows) and cloaked ones (kept
// off the screen by the window manager) show the game through them.
struct WindowAbove {
  PixelRect rect;  // screen coordinates
  bool seeThrough = false;
  bool cloaked = false;
};
bool areaCovered(const std::vector<WindowAbove>& above, const PixelRect& screenArea);

// The scale of what is drawn over the game (cue pad and pen, docking offsets):
// the effective DPI of the game's monitor where the system reports it (Windows
// 8.1 and later), else the game window's DPI, else the system scale (Windows
// 7 has one DPI for all monitors). A DPI of 0 means not reported; implausible
// values are ignored. The monitor comes first because a game that is not
// DPI-aware reports 96 for its window while the system stretches it to the
// monitor's scale.
double overlayScale(uint32_t monitorDpi, uint32_t windowDpi, double systemScale);

}  // namespace qelt
