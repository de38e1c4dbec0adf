/*
 * Holds the panel's layout together with the rules for who sits in each row and what a click does.
 * Design coordinates become pixels through the zoom and DPI in app(). Rows are resolved from the
 * session's players and matched to room members by user id; that match decides which tiles and
 * candidates show, which in turn sets row heights and the rectangles below. handleClick tests
 * against those same rectangles, then changes the selection or sends a hint. Pointers returned
 * here lead into lists in app() and last only while those lists stay unchanged.
 */
#include "ui/panel/layout.hpp"

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <set>

#include "common/text.hpp"
#include "platform/platform.hpp"

namespace qelt {
namespace {

constexpr uint32_t kPlayerColours[12] = {0x4141DC, 0xFF8250, 0xCDD746, 0xE669B9, 0x50DCEB, 0x46A0F5,
                                         0x5FCD50, 0xB991EB, 0xB4AFAA, 0xEBA57D, 0x739B41, 0x647DA0};

PlayerRecord emptyRow(int slot, int team) {
  PlayerRecord r;
  r.slotId = slot;
  r.teamId = team;
  r.colorIndex = slot;
  return r;
}

std::array<PlayerRecord, 5> noRows() {
  std::array<PlayerRecord, 5> rows;
  rows.fill(emptyRow(-1, -1));
  return rows;
}

// 100 ns units since 1601 for a calendar time, when it is one a FILETIME can hold.
std::optional<int64_t> fileTimeOf(int year, int month, int day, int hour, int minute, int second) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1601 || year > 30827 || month < 1 || month > 12 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 59) {
    return std::nullopt;
  }
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int monthDays = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day < 1 || day > monthDays) return std::nullopt;
  // Days from civil (proleptic Gregorian), relative to 1601-01-01.
  const int y = year - (month <= 2);
  // Years are counted from March, so a leap day is the last day of its year and the month formula
  // needs no leap case. 1601-01-01 becomes year 1600, era 4, day of year 306, and 584388 + 306 -
  // 584694 gives 0.
  const int era = y / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t days = static_cast<int64_t>(era) * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 584694;
  return ((days * 24 + hour) * 60 + minute) * 60 * 10000000LL + second * 10000000LL;
}

// Reads the fields as YYYYMMDDhhmmss and ignores what follows them. Text that is too short, yields
// fewer than six numbers or names an impossible date such as 20230229 gives nullopt.
std::optional<int64_t> parseStartTime(const std::wstring& text) {
  if (text.size() < 14) return std::nullopt;
  int y, mo, d, h, mi, s;
  if (std::swscanf(text.c_str(), L"%4d%2d%2d%2d%2d%2d", &y, &mo, &d, &h, &mi, &s) != 6) return std::nullopt;
  return fileTimeOf(y, mo, d, h, mi, s);
}

bool roomConnected() { return app().roomView.connected; }

}  // namespace

uint32_t playerColour(int colorIndex) {
  return colorIndex >= 0 && colorIndex < 12 ? kPlayerColours[colorIndex] : colour::kMuted;
}

int roundPixel(double value) { return static_cast<int>(std::lround(value)); }
int designX(double x) { return roundPixel(x * app().zoomX * app().dpiScale); }
int designY(double y) { return roundPixel(y * app().zoomY * app().dpiScale); }

PixelRect designCorners(double left, double top, double right, double bottom) {
  return {designX(left), designY(top), designX(right), designY(bottom)};
}
PixelRect DesignRect(double x, double y, double w, double h) { return designCorners(x, y, x + w, y + h); }

// Right and bottom edges are exclusive, so a point on an edge shared by two rectangles belongs to
// only one.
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
  const int p = kind == 2 ? (TileShown(row, 1) ? 2 : 1) : kind;
  return DesignRect(530 + 57 * p, RowTop(row) + 110, 48, 48);
}

PixelRect CandidateRect(int row, int slot) {
  return DesignRect(714 + 70 * (slot % 4), RowTop(row) + 102 + 68 * (slot / 4), 64, 64);
}

PixelRect localCandidateRect(int slot) { return slot >= 0 && slot < 8 ? CandidateRect(LocalRow(), slot) : PixelRect{}; }
PixelRect nameStripRect(int row) { return DesignRect(530, RowTop(row) + 78, 171, 24); }

bool isPick(uint64_t heroId) { return heroId >= 1 && heroId <= 0xFFFFFFFFull; }

// Skips records with user id 0, so an unknown local id of 0 never matches an empty seat.
const PlayerRecord* localPlayer() {
  const GameSession& s = app().session;
  for (const PlayerRecord& p : s.players) {
    if (p.userId != 0 && p.userId == s.localUserId) return &p;
  }
  return nullptr;
}

bool localPickConfirmed() {
  const PlayerRecord* p = localPlayer();
  return p && isPick(p->heroId);
}

// Returns five rows in seat order: slots 1 to 5 for team 0, 7 to 11 for team 1. Slot 9 of team 1
// lands in row 2. Unfilled seats keep their emptyRow, and a later record for the same slot
// replaces an earlier one.
std::array<PlayerRecord, 5> TeamRows(int team) {
  if (team < 0 || team > 1) return noRows();
  const int first = team == 0 ? 1 : 7;
  std::array<PlayerRecord, 5> rows;
  for (int i = 0; i < 5; ++i) rows[i] = emptyRow(first + i, team);
  for (const PlayerRecord& p : app().session.players) {
    if (p.teamId == team && p.slotId >= first && p.slotId < first + 5) rows[p.slotId - first] = p;
  }
  return rows;
}

std::array<PlayerRecord, 5> friendlyRows() {
  const PlayerRecord* local = localPlayer();
  return local ? TeamRows(local->teamId) : noRows();
}

// Falls back to row 0 when the local player is not found, so callers can index with the result but
// cannot tell that case apart.
int LocalRow() {
  const uint64_t local = app().session.localUserId;
  const auto rows = friendlyRows();
  for (int r = 0; r < 5; ++r) {
    if (rows[r].userId != 0 && rows[r].userId == local) return r;
  }
  return 0;
}

const RoomMember* ownMember() {
  const RoomView& view = app().roomView;
  for (const RoomMember& m : view.members) {
    if (m.memberId == view.memberId) return &m;
  }
  return nullptr;
}

// Compares the stamp after the last '|' of the member's key with the local one. 1800000000 units
// are 180 s: starts at 12:00:00 and 12:03:00 agree, 12:03:01 does not. A stamp that can't be
// parsed counts as no disagreement.
bool startTimesDisagree(const std::wstring& gameStartKey, const std::string& memberGameKey) {
  const size_t bar = memberGameKey.rfind('|');
  if (bar == std::string::npos) return false;
  const std::wstring memberStart = decodeUtf8(std::string_view(memberGameKey).substr(bar + 1, 14));
  const auto local = parseStartTime(gameStartKey);
  const auto member = parseStartTime(memberStart);
  if (!local || !member) return false;
  return std::llabs(*local - *member) > 1800000000LL;
}

// Accepts a member only if their report fits the local session: start times must not disagree, and
// slot and team must equal those in the player's record.
const RoomMember* FindRoomMember(uint64_t userId) {
  if (userId == 0) return nullptr;
  const RoomMember* found = nullptr;
  for (const RoomMember& m : app().roomView.members) {
    if (m.update.userId == userId) {
      found = &m;
      break;
    }
  }
  if (!found) return nullptr;
  const GameSession& s = app().session;
  if (startTimesDisagree(s.gameStartKey, found->update.gameKey)) return nullptr;
  bool listed = false;
  for (const PlayerRecord& p : s.players) {
    if (p.userId != userId) continue;
    listed = true;
    if (p.slotId != found->update.slotId || p.teamId != found->update.teamId) return nullptr;
  }
  // An unlisted member is tolerated while fewer than five players are known; from five on, absence
  // from the list rules them out.
  if (s.players.size() >= 5 && !listed) return nullptr;
  return found;
}

const RoomMember* RowMember(int row) {
  const PlayerRecord r = friendlyRows()[static_cast<size_t>(row)];
  return r.userId == 0 ? nullptr : FindRoomMember(r.userId);
}

// Applies only once the own member is paired: then just the own row and the partner's are not
// foreign, and a row with no matched member is.
bool RowIsForeign(int row) {
  const RoomMember* own = ownMember();
  if (!own || own->pairedWith.empty()) return false;
  const RoomMember* m = RowMember(row);
  return !m || (m != own && m->memberId != own->pairedWith);
}

// Gives null for the own member, whose cells are kept in app().candidates instead.
const std::vector<CandidateCell>* MemberCandidates(int row) {
  const RoomMember* m = RowMember(row);
  if (!m || m == ownMember()) return nullptr;
  auto it = app().teammateCells.find(m->memberId);
  return it == app().teammateCells.end() ? nullptr : &it->second;
}

// Slots from 4 on sit below the first line of cells, so one of them is enough to make the row
// taller.
bool RowExpanded(int row) {
  auto late = [](const CandidateCell& c) { return c.slot >= 4; };
  if (row == LocalRow()) {
    const auto& cells = app().candidates.cells;
    return std::any_of(cells.begin(), cells.end(), late);
  }
  const auto* cells = MemberCandidates(row);
  return cells && std::any_of(cells->begin(), cells->end(), late);
}

// Only the rows above count: with row 0 alone expanded, row 2 starts at 204 + 64 = 268.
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

bool TileShown(int row, int kind) {
  if (kind == 0) return true;
  if (row == LocalRow()) return kind == 1 ? app().showReroll : app().showSkin;
  const RoomMember* m = RowMember(row);
  if (!m) return true;
  // Flag bit 0 reports tile 1 and bit 1 tile 2.
  return (m->update.flags & (kind == 1 ? 1u : 2u)) != 0;
}

// Shows a choice only while it is still open: a confirmed pick or an ended session gives null. The
// local choice comes from selectedTarget, a teammate's from focusCell, and only 0 to 7 name a
// cell. The result points into the cell list, so it must not be kept across an update.
const PixelBuffer* PreselectedHero(const PlayerRecord& player) {
  const AppState& a = app();
  if (player.userId == 0 || isPick(player.heroId) || a.session.ended) return nullptr;
  if (player.userId == a.session.localUserId) {
    if (a.selectedTarget < 0 || a.selectedTarget > 7) return nullptr;
    for (const CandidateCell& c : a.candidates.cells) {
      if (c.slot == a.selectedTarget) return &c.picture;
    }
    return nullptr;
  }
  const RoomMember* m = FindRoomMember(player.userId);
  if (!m || !roomConnected() || !m->active || m->update.focusCell < 0 || m->update.focusCell > 7) return nullptr;
  auto it = a.teammateCells.find(m->memberId);
  if (it == a.teammateCells.end()) return nullptr;
  for (const CandidateCell& c : it->second) {
    if (c.slot == m->update.focusCell) return &c.picture;
  }
  return nullptr;
}

// Returns true once per game: the session and start key are stored on success, and the same key
// then gives false. A caller that drops the result loses the event.
bool AllPicksConfirmed() {
  AppState& a = app();
  const GameSession& s = a.session;
  if (s.ended || s.sessionDir.empty() || s.gameStartKey.empty() || s.players.size() != 10) return false;
  std::set<uint64_t> users;
  for (int team = 0; team < 2; ++team) {
    for (int slot = team == 0 ? 1 : 7, last = slot + 4; slot <= last; ++slot) {
      auto p = std::find_if(s.players.begin(), s.players.end(),
                            [&](const PlayerRecord& r) { return r.slotId == slot && r.teamId == team; });
      if (p == s.players.end() || p->userId == 0 || !isPick(p->heroId)) return false;
      users.insert(p->userId);
    }
  }
  // The set catches one user listed in two seats, which would leave fewer than ten ids.
  if (users.size() != 10) return false;
  std::wstring key = s.sessionDir + L"|" + s.gameStartKey;
  if (key == a.allPicksKey) return false;
  a.allPicksKey = std::move(key);
  return true;
}

HitZone hitTest(int x, int y, int w, int h) {
  const int b = roundPixel(4 * app().dpiScale);
  if (x < b && y < b) return HitZone::TopLeft;
  if (y < b && x >= w - b) return HitZone::TopRight;
  if (x < b && y >= h - b) return HitZone::BottomLeft;
  if (x >= w - b && y >= h - b) return HitZone::BottomRight;
  if (x < b) return HitZone::Left;
  if (x >= w - b) return HitZone::Right;
  if (y < b) return HitZone::Top;
  if (y >= h - b) return HitZone::Bottom;
  if (contains(rerollCheckboxRect(), x, y) || contains(skinCheckboxRect(), x, y)) return HitZone::Client;
  if (y < designY(kTitleBarHeight) && x < designX(kCaptionZoneWidth)) return HitZone::Caption;
  return HitZone::Client;
}

// Stores the zoom in app(), so rectangles obtained earlier are out of date. A width of 1680 at DPI
// scale 1.0 gives 1680 / 1120 = 1.5.
void zoomForClientSize(int clientWidth, int clientHeight) {
  AppState& a = app();
  int bw = roundPixel(kCanvasWidth * a.dpiScale);
  int bh = roundPixel(PanelDesignHeight() * a.dpiScale);
  if (bw < 2) bw = 1;
  if (bh < 2) bh = 1;
  a.zoomX = std::clamp(static_cast<double>(clientWidth) / bw, kMinZoom, kMaxZoom);
  a.zoomY = std::clamp(static_cast<double>(clientHeight) / bh, kMinZoom, kMaxZoom);
}

PixelRect minimumTrackSize() {
  const double s = app().dpiScale;
  return {0, 0, roundPixel(760 * s), roundPixel(std::max(0.55 * PanelDesignHeight(), 150.0) * s)};
}

std::vector<PixelRect> progressStrips() {
  std::vector<PixelRect> strips;
  for (const PlayerRecord& p : app().session.players) {
    if (!PreselectedHero(p)) continue;
    int a = p.teamId == 0 ? p.slotId - 1 : p.teamId == 1 ? p.slotId - 7 : -1;
    if (a < 0 || a > 4) continue;
    const int y = p.teamId == 0 ? 190 : 479;
    strips.push_back(designCorners(18 + 95 * a, y, 96 + 95 * a, y + 3));
  }
  return strips;
}

namespace {

// Clicks on a teammate's row: tiles and cells send pick hints, the name strip asks to pair.
bool clickTeammateRows(int x, int y) {
  AppState& a = app();
  if (!a.roomView.connected || a.screenshotTestMode) return false;
  const int local = LocalRow();
  for (int r = 0; r < 5; ++r) {
    if (r == local || RowIsForeign(r)) continue;
    const RoomMember* m = RowMember(r);
    if (!m || !m->active || m->update.heroId != 0) continue;
    const auto hint = [&](PickHintKind kind, int value, uint64_t hash) {
      a.room.SendHint(kind, m->memberId, value, hash);
      return true;
    };
    // Values -2 and -3 stand for tiles 1 and 2, since candidate cells send their own slot.
    if (TileShown(r, 1) && contains(TileRect(r, 1), x, y)) return hint(PickHintKind::PickCell, -2, m->update.contentHash);
    if (TileShown(r, 2) && contains(TileRect(r, 2), x, y)) return hint(PickHintKind::PickCell, -3, m->update.contentHash);
    if (const auto* cells = MemberCandidates(r)) {
      for (const CandidateCell& c : *cells) {
        if (contains(CandidateRect(r, c.slot), x, y)) return hint(PickHintKind::PickCell, c.slot, m->update.contentHash);
      }
    }
    if (contains(nameStripRect(r), x, y)) return hint(PickHintKind::PairRequest, -1, 0);
  }
  return false;
}

bool clickLocalRow(int x, int y) {
  AppState& a = app();
  const int local = LocalRow();
  if (RowIsForeign(local)) return false;
  // Cleared before the hit tests, so a click that hits nothing in this row also resets it.
  a.selectionFromHint = false;
  auto toggle = [&](int target) { a.selectedTarget = a.selectedTarget == target ? kTargetNone : target; };
  if (contains(TileRect(local, 0), x, y)) {
    toggle(kTargetRandom);
  } else if (TileShown(local, 1) && contains(TileRect(local, 1), x, y)) {
    toggle(kTargetReroll);
  } else if (TileShown(local, 2) && contains(TileRect(local, 2), x, y)) {
    toggle(kTargetSkin);
  } else {
    for (const CandidateCell& c : a.candidates.cells) {
      if (contains(CandidateRect(local, c.slot), x, y)) {
        toggle(c.slot);
        // Restarts the bar animation, whose phase is measured from this time.
        a.selectionTime = platform::tickCount64();
        return true;
      }
    }
    return false;
  }
  return true;
}

}  // namespace

// Order matters: the title buttons win over an open menu, and the menu over the rows beneath it. A
// click outside an open menu closes it and still goes on to the rows, where HintSent or Selection
// may replace MenuClosed while menuClosed stays true.
ClickOutcome handleClick(int x, int y) {
  AppState& a = app();
  ClickOutcome out;
  if (contains(closeBoxRect(), x, y)) return {ClickOutcome::Close};
  if (contains(minimiseBoxRect(), x, y)) return {ClickOutcome::Minimise};
  if (contains(MenuButtonRect(), x, y)) {
    a.menuOpen = !a.menuOpen;
    return {ClickOutcome::MenuToggled};
  }
  if (a.menuOpen) {
    a.menuOpen = false;
    out.menuClosed = true;
    for (int i = 0; i < kMenuItems; ++i) {
      if (contains(MenuItemRect(i), x, y)) return {ClickOutcome::MenuItem, i, true};
    }
    out.kind = ClickOutcome::MenuClosed;
  }
  // Once the local pick is confirmed, clicks on the rows are ignored, teammates' included.
  if (localPickConfirmed()) return out;
  if (clickTeammateRows(x, y)) {
    out.kind = ClickOutcome::HintSent;
    return out;
  }
  if (clickLocalRow(x, y)) out.kind = ClickOutcome::Selection;
  return out;
}

// The index matches MenuItemRect. For item 2, paused is tested before test mode, so a paused test
// offers to resume.
std::wstring menuItemText(int i) {
  const AppState& a = app();
  switch (i) {
    case 0: return L"截图测试";
    case 1: return L"校准位置";
    case 2: return a.paused ? L"恢复截图" : a.screenshotTestMode ? L"返回实时" : L"暂停截图";
    case 3: return L"最小化窗口";
    case 4: return L"11 平台路径…";
    case 5: return a.audioEnabled ? L"选人语音：开启 ✓" : L"选人语音：关闭";
    case 6: return L"联机房间…";
  }
  return {};
}

}  // namespace qelt
