// Panel geometry: design units to pixels, the friendly row model, every
// clickable rectangle, and the decisions behind clicks, hit tests and resizing.
// Pure functions of AppState; the window side lives in layout_win32.cpp.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.hpp"

namespace qelt {

inline constexpr int kCanvasWidth = 1120;
inline constexpr int kBaseHeight = 650;
inline constexpr int kRowPitch = 102;
inline constexpr int kRowExpansion = 64;
inline constexpr int kTitleBarHeight = 40;
inline constexpr int kCaptionZoneWidth = 965;
inline constexpr double kMinZoom = 0.55;
inline constexpr double kMaxZoom = 2.0;
inline constexpr int kMenuItems = 7;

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

// A hero id that names a confirmed pick (1 to 2^32-1).
bool isPick(uint64_t heroId);

// The local player's record in the session, or null.
const PlayerRecord* localPlayer();
bool localPickConfirmed();

std::array<PlayerRecord, 5> TeamRows(int team);
// The friendly team's rows; empty rows (slot -1) while no local player is known.
std::array<PlayerRecord, 5> friendlyRows();
int LocalRow();
const RoomMember* ownMember();
const RoomMember* FindRoomMember(uint64_t userId);
const RoomMember* RowMember(int row);
bool RowIsForeign(int row);
const std::vector<CandidateCell>* MemberCandidates(int row);
bool RowExpanded(int row);
int RowTop(int row);
int PanelDesignHeight();
bool TileShown(int row, int kind);
const PixelBuffer* PreselectedHero(const PlayerRecord& player);

// Ten confirmed picks of a new game; remembers the game so it answers true once.
bool AllPicksConfirmed();

// Game start times of the local session and a room member within 180 s,
// or not comparable.
bool startTimesDisagree(const std::wstring& gameStartKey, const std::string& memberGameKey);

enum class HitZone { Client, Caption, Left, Right, Top, Bottom, TopLeft, TopRight, BottomLeft, BottomRight };
HitZone hitTest(int x, int y, int clientWidth, int clientHeight);

// The zooms for a client size reached by a user's drag.
void zoomForClientSize(int clientWidth, int clientHeight);
// Minimum tracking size in pixels.
PixelRect minimumTrackSize();

// The colour-bar strips under the line-up cards whose player has a
// pre-selected hero; the animation timer repaints exactly these.
std::vector<PixelRect> progressStrips();

// What a left click did, for the window to finish (repaint, cue, windows).
struct ClickOutcome {
  enum Kind { None, Close, Minimise, MenuToggled, MenuItem, MenuClosed, HintSent, Selection } kind = None;
  int menuItem = -1;       // MenuItem: the item to run
  bool menuClosed = false; // the menu was closed by this click
};
ClickOutcome handleClick(int x, int y);

std::wstring menuItemText(int i);

}  // namespace qelt
