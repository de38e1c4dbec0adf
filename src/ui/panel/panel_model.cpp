/*
 * Answers what the panel should show by reading AppState afresh on each call, with no state of its
 * own. Session players are laid out in five fixed rows for the local player's team, and a row's
 * user id is then matched to a room member, who counts only if game, slot and team do not
 * contradict the session. Greying, tiles, candidate cells and pre-selected heroes build on that
 * match. The pointers handed out lead into AppState, so use them before the state changes.
 */
#include "ui/panel/panel_model.hpp"

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <optional>

#include "common/text.hpp"
#include "room/room_tick_rules.hpp"
#include "update/update_rules.hpp"

namespace qelt {
namespace {

// The slot number doubles as the colour index, so an empty place still shows a player colour,
// while slot -1 yields -1 and no colour bar.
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
  // The upper year also keeps the result within a signed 64-bit count of 100 ns units.
  if (year < 1601 || year > 30827 || month < 1 || month > 12 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 59) {
    return std::nullopt;
  }
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int monthDays = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day < 1 || day > monthDays) return std::nullopt;
  // Days from civil (proleptic Gregorian), relative to 1601-01-01.
  const int y = year - (month <= 2);
  // Years are counted from March, which puts a leap day at the end of the year, and are grouped
  // into eras of 400 years or 146097 days. For 1601-01-01, y is 1600, era 4, yoe 0 and doy 306, so
  // 4 * 146097 + 306 - 584694 = 0, the starting point wanted.
  const int era = y / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t days = static_cast<int64_t>(era) * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 584694;
  return ((days * 24 + hour) * 60 + minute) * 60 * 10000000LL + second * 10000000LL;
}

std::optional<int64_t> parseStartTime(const std::wstring& text) {
  // Expects YYYYMMDDhhmmss at the front and ignores what follows. Without the length test, 13
  // digits would pass too, the seconds being read from a single digit.
  if (text.size() < 14) return std::nullopt;
  int y, mo, d, h, mi, s;
  if (std::swscanf(text.c_str(), L"%4d%2d%2d%2d%2d%2d", &y, &mo, &d, &h, &mi, &s) != 6) return std::nullopt;
  return fileTimeOf(y, mo, d, h, mi, s);
}

bool roomConnected() { return app().roomView.connected; }

}  // namespace

const PlayerRecord* localPlayer() { return localPlayerOf(app().session); }
bool localPickConfirmed() { return localPickConfirmed(app().session); }

std::array<PlayerRecord, 5> TeamRows(int team) {
  // Without a located local user the rows cannot be tied to this game.
  if (team < 0 || team > 1 || !localPlayer()) return noRows();
  // Team 0 holds slots 1 to 5 and team 1 slots 7 to 11, so slot 9 of team 1 lands in row 2.
  // Players in other slots are left out, and if two share a slot the later one in the list wins.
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

int LocalRow() {
  const uint64_t local = app().session.localUserId;
  const auto rows = friendlyRows();
  for (int r = 0; r < 5; ++r) {
    // The test against 0 keeps an unknown local id from matching an empty place. The fallback of 0
    // looks the same as a real match in row 0, so callers that must know the difference need
    // localPlayer.
    if (rows[r].userId != 0 && rows[r].userId == local) return r;
  }
  return 0;
}

const RoomMember* ownMember() { return ownRoomMember(app().roomView); }

// True only if both times can be read and lie more than 180 s apart, which is 1800000000 units of
// 100 ns; exactly 180 s still agrees. The member's time is the 14 characters after the last '|'.
// Anything unreadable gives false, so a member is not dropped for lack of a time.
bool startTimesDisagree(const std::wstring& gameStartKey, const std::string& memberGameKey) {
  const size_t bar = memberGameKey.rfind('|');
  if (bar == std::string::npos) return false;
  const std::wstring memberStart = decodeUtf8(std::string_view(memberGameKey).substr(bar + 1, 14));
  const auto local = parseStartTime(gameStartKey);
  const auto member = parseStartTime(memberStart);
  if (!local || !member) return false;
  return std::llabs(*local - *member) > 1800000000LL;
}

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
    // A member whose reported place differs from the session's is treated as not found, so their
    // cells cannot appear in the wrong row.
    if (p.slotId != found->update.slotId || p.teamId != found->update.teamId) return nullptr;
  }
  // With five or more players listed, absence from the list rules the member out. With four or
  // fewer it proves nothing, and the member is accepted.
  if (s.players.size() >= 5 && !listed) return nullptr;
  return found;
}

const RoomMember* RowMember(int row) {
  // The row must be 0 to 4, as the array access is unchecked.
  const PlayerRecord r = friendlyRows()[static_cast<size_t>(row)];
  return r.userId == 0 ? nullptr : FindRoomMember(r.userId);
}

bool RowIsForeign(int row) {
  const RoomMember* own = ownMember();
  // Nothing is foreign until the own member is paired. From then on each row except the own and
  // the partner's is, including rows with no room member.
  if (!own || own->pairedWith.empty()) return false;
  const RoomMember* m = RowMember(row);
  return !m || (m != own && m->memberId != own->pairedWith);
}

bool RowGreyed(int row) {
  const PlayerRecord r = friendlyRows()[static_cast<size_t>(row)];
  // This test and the next come before the one for the own row, so they apply to it too. A
  // teammate's row without a room member is not greyed by the last test.
  if (r.userId != 0 && isPick(r.heroId)) return true;
  if (RowIsForeign(row)) return true;
  if (row == LocalRow()) return false;
  const RoomMember* m = RowMember(row);
  return m && (!m->active || !roomConnected());
}

const std::vector<CandidateCell>* MemberCandidates(int row) {
  const RoomMember* m = RowMember(row);
  if (!m || m == ownMember()) return nullptr;
  auto it = app().teammateCells.find(m->memberId);
  return it == app().teammateCells.end() ? nullptr : &it->second;
}

bool RowExpanded(int row) {
  // What counts is the slot, not the number of cells: one cell in slot 5 expands the row, four
  // cells in slots 0 to 3 do not.
  auto late = [](const CandidateCell& c) { return c.slot >= 4; };
  if (row == LocalRow()) {
    const auto& cells = app().candidates.cells;
    return std::any_of(cells.begin(), cells.end(), late);
  }
  const auto* cells = MemberCandidates(row);
  return cells && std::any_of(cells->begin(), cells->end(), late);
}

bool TileShown(int row, int kind) {
  if (kind == 0) return true;
  if (row == LocalRow()) return kind == 1 ? app().showReroll : app().showSkin;
  // A teammate's tiles follow the flags they sent, bit 1 for kind 1 and bit 2 for kind 2. Without
  // a member there are no flags, and both tiles are shown.
  const RoomMember* m = RowMember(row);
  if (!m) return true;
  return (m->update.flags & (kind == 1 ? 1u : 2u)) != 0;
}

const PixelBuffer* PreselectedHero(const PlayerRecord& player) {
  const AppState& a = app();
  if (player.userId == 0 || isPick(player.heroId) || a.session.ended) return nullptr;
  if (player.userId == a.session.localUserId) {
    // Only targets 0 to 7 are candidate cells; the other targets have no hero picture to return.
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

const std::wstring& captureAdviceText() {
  const AppState& a = app();
  return a.startNotice.empty() ? a.captureHint : a.startNotice;
}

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
    case 7: return L"导出诊断信息…";
    // Can be reached only while menuItemCount includes it. The count grows by one at the end, so
    // this item has to keep the highest index.
    case kUpdateMenuItem:
      if (!a.updateOffer) return {};
      return a.updateDownload ? L"正在下载新版本…" : updateMenuText(a.updateOffer->version);
  }
  return {};
}

int menuItemCount() { return app().updateOffer ? kMenuItems + 1 : kMenuItems; }

std::wstring roomFooterText(uint64_t now) {
  const AppState& a = app();
  const RoomView& v = a.roomView;
  if (roomMessageShown(now, a.roomMessageUntil)) return a.roomMessage;
  // With a room code but no connection, the status text is shown as it is. The hint to create or
  // join a room appears only when there is neither code nor status.
  if (!v.roomCode.empty()) {
    if (v.connected) {
      return L"房间 " + decodeUtf8(v.roomCode) + L" · " + std::to_wstring(v.members.size()) + L"/5 · 点击队友头像发送提示";
    }
    return decodeUtf8(v.statusText);
  }
  return v.statusText.empty() ? L"菜单 → 联机房间 · 创建或输入房间码" : decodeUtf8(v.statusText);
}

}  // namespace qelt
