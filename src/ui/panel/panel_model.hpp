// What the panel shows, read from the application state: the line-ups, the
// friendly rows and which room member each belongs to, the tiles a row shows,
// pre-selected heroes and the menu's texts. Reads the state, never writes it.
#pragma once
#include <array>
#include <string>
#include <vector>

#include "logs/game_changes.hpp"
#include "state/app_state.hpp"

namespace qelt {

// The menu's items: eight, and "更新到 x.y.z…" as the ninth while an update is offered.
inline constexpr int kMenuItems = 8;
inline constexpr int kUpdateMenuItem = 8;
int menuItemCount();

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
// Whether a row is drawn grey: a confirmed pick, a foreign row, or a teammate
// whose room data is stale. The own row's cells come from the local capture
// and stay usable while the room is down, so room state never greys it.
bool RowGreyed(int row);
const std::vector<CandidateCell>* MemberCandidates(int row);
bool RowExpanded(int row);
bool TileShown(int row, int kind);
const PixelBuffer* PreselectedHero(const PlayerRecord& player);

// Game start times of the local session and a room member within 180 s,
// or not comparable.
bool startTimesDisagree(const std::wstring& gameStartKey, const std::string& memberGameKey);

std::wstring menuItemText(int i);

// The second line beside the candidates' heading: the start notice while the
// user has not seen it, else the capture's advice.
const std::wstring& captureAdviceText();

// The room side of the footer at tick time `now`: the room message while it
// lasts, else what the room view says.
std::wstring roomFooterText(uint64_t now);

}  // namespace qelt
