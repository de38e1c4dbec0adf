/*
 * Turns time-keyed log lines into a GameSession in two stages. The per-log interpreters first
 * collect facts into Tables, each keyed by whatever id its line carries; interpretLogs then joins
 * them slot by slot into player records. Just the lines from the latest game start onward count,
 * and the corelog must be read before the main log, which only adds colours to slots already
 * known. Later lines overwrite earlier ones, so the input order decides the result.
 */
#include "logs/interpreter.hpp"

#include <map>
#include <set>

#include "common/text.hpp"
#include "logs/line_forms.hpp"

namespace qelt {
namespace {

using forms::Form;

// Expects nothing but digits, which the line forms ensure for the groups they capture.
uint64_t parseDecimal(std::wstring_view digits, uint64_t max, const char* what) {
  size_t i = 0;
  while (i + 1 < digits.size() && digits[i] == L'0') ++i;  // leading zeros are harmless
  uint64_t value = 0;
  for (; i < digits.size(); ++i) {
    uint64_t d = static_cast<uint64_t>(digits[i] - L'0');
    // The test is rearranged so that it cannot overflow itself. With max 2147483647 and value
    // 214748364, a digit 7 passes, as (max - 7) / 10 is 214748364; a digit 8 gives 214748363 and
    // throws.
    if (value > (max - d) / 10) {
      throw LogNumberError(std::string("log number out of range for ") + what + ": " + encodeUtf8(digits));
    }
    value = value * 10 + d;
  }
  return value;
}

int32_t I32(std::wstring_view g) { return static_cast<int32_t>(parseDecimal(g, 2147483647u, "int32")); }
uint64_t U64(std::wstring_view g) { return parseDecimal(g, UINT64_MAX, "uint64"); }

// Facts waiting to be joined. slotTable is keyed by slot, playerInfo and mainNames by player id,
// heroNames by hero id and heroByUser by user id; aiSlots holds the colour numbers of computer
// players.
struct Tables {
  std::map<int32_t, PlayerRecord> slotTable;
  std::map<int32_t, std::pair<uint64_t, std::wstring>> playerInfo;
  std::map<uint64_t, std::wstring> heroNames;
  std::map<int32_t, std::wstring> mainNames;
  std::map<uint64_t, uint64_t> heroByUser;
  std::set<int32_t> aiSlots;
};

// Creates the slot on first mention, since lines about one slot may come in either order.
PlayerRecord& slotEntry(Tables& t, int32_t slot) {
  PlayerRecord& r = t.slotTable[slot];
  r.slotId = slot;
  return r;
}

bool contains(std::wstring_view text, std::wstring_view marker) {
  return text.find(marker) != std::wstring_view::npos;
}

void interpretCorelog(std::wstring_view text, GameSession& session, Tables& t) {
  forms::Found f;
  if (forms::search(Form::GameStart, text, f)) session.localUserId = U64(f.groups[0]);
  if (contains(text, forms::kLeaveGameMarker)) session.ended = true;
  if (forms::search(Form::SetPlayerInfo, text, f)) {
    int32_t s = I32(f.groups[1]);
    int32_t playerId = I32(f.groups[0]);
    int32_t teamId = I32(f.groups[2]);
    PlayerRecord& r = slotEntry(t, s);
    r.playerId = playerId;
    r.teamId = teamId;
  }
  if (forms::search(Form::AddPlayerInfo, text, f)) {
    uint64_t user = U64(f.groups[0]);
    int32_t playerId = I32(f.groups[1]);
    // User id 0 means nobody, and skipping it keeps an earlier real entry for this player id.
    if (user != 0) t.playerInfo[playerId] = {user, std::wstring(f.groups[2])};
  }
  if (forms::search(Form::RgpSaveData, text, f)) {
    uint64_t user = U64(f.groups[0]);
    int32_t s = I32(f.groups[1]);
    // A user id set here outranks the one from addPlayerInfo when interpretLogs joins the tables.
    if (user != 0) slotEntry(t, s).userId = user;
  }
  if (forms::search(Form::PlayerHero, text, f)) {
    uint64_t hero = U64(f.groups[0]);
    if (!f.groups[1].empty() && f.groups[1] != L"unknown") t.heroNames[hero] = std::wstring(f.groups[1]);
  }
}

void interpretMain(std::wstring_view text, Tables& t) {
  forms::Found f;
  if (forms::search(Form::MainPlayerInfo, text, f)) {
    int32_t playerId = I32(f.groups[0]);
    if (f.groups[1] != L"???") t.mainNames[playerId] = std::wstring(f.groups[1]);
  }
  if (contains(text, forms::kSlotDiagMarker)) {
    // Each diagnostic line lists the slots afresh, so it replaces the AI set instead of adding to
    // it.
    t.aiSlots.clear();
    for (size_t from = 0; forms::search(Form::SlotDiagEntry, text, f, from); from = f.end) {
      int32_t color = I32(f.groups[5]);
      int32_t ai = I32(f.groups[3]);
      if (ai != 0) t.aiSlots.insert(color);
      // The colour number is looked up as a slot id. Unknown slots are not created, so a
      // diagnostic line alone yields no player.
      auto it = t.slotTable.find(color);
      if (it != t.slotTable.end()) it->second.colorIndex = color;
    }
  }
}

void interpretWorker(std::wstring_view text, Tables& t) {
  forms::Found f;
  // The three forms are alternatives, and each puts the user in group 0 and the hero in group 1,
  // so the code below serves them all.
  if (!forms::search(Form::WorkerTeamHero, text, f) && !forms::search(Form::WorkerHeroTeam, text, f) &&
      !forms::search(Form::WorkerScoreHero, text, f)) {
    return;
  }
  uint64_t user = U64(f.groups[0]);
  uint64_t hero = U64(f.groups[1]);
  // The same range as isPick; a hero id of 0 leaves an earlier pick standing.
  if (hero >= 1 && hero <= 4294967295u) t.heroByUser[user] = hero;
}

// Lines are sorted by key, so the current game's lines are a suffix.
template <typename Fn>
void forCurrentGame(const std::vector<LogLine>& lines, const std::wstring& startKey, Fn fn) {
  // Lines with exactly the start's key are included. Comparing as text matches time order because
  // the digits run from year down to second at fixed widths.
  auto first = std::lower_bound(lines.begin(), lines.end(), startKey,
                                [](const LogLine& l, const std::wstring& k) { return l.key < k; });
  for (auto it = first; it != lines.end(); ++it) fn(it->text);
}

}  // namespace

bool lineMatters(forms::LineClass cls, std::wstring_view text) {
  using forms::LineClass;
  forms::Found f;
  // Forms whose effect does not hang on their values, or on earlier lines.
  if (cls == LineClass::Corelog &&
      (contains(text, forms::kGameStartMarker) || contains(text, forms::kLeaveGameMarker) ||
       forms::search(Form::GameStart, text, f) || forms::search(Form::SetPlayerInfo, text, f))) {
    return true;
  }
  if (cls == LineClass::Main && contains(text, forms::kSlotDiagMarker)) return true;
  // The others change the tables only with accepted values: try the line
  // alone. A number out of range fails the build, so it matters.
  GameSession scratch;
  Tables t;
  try {
    switch (cls) {
      case LineClass::Corelog: interpretCorelog(text, scratch, t); break;
      case LineClass::Main: interpretMain(text, t); break;
      case LineClass::Worker: interpretWorker(text, t); break;
    }
  } catch (const LogNumberError&) {
    return true;
  }
  // aiSlots needs no test, as a line that could fill it has already returned true above.
  return !t.slotTable.empty() || !t.playerInfo.empty() || !t.heroNames.empty() || !t.mainNames.empty() ||
         !t.heroByUser.empty();
}

// Builds year to second as plain digits: "[2024-03-05 10:20:30" gives 20240305102030. A "time="
// stamp takes the whole date from dateDigits, and a stamp at the line start takes just the year.
std::wstring timeKeyOf(std::wstring_view text, std::wstring_view dateDigits) {
  forms::Found f;
  std::wstring key;
  if (forms::search(Form::TimeBracket, text, f)) {
    key.reserve(14);
    for (int i = 0; i < 6; ++i) key += f.groups[i];
  } else if (forms::search(Form::TimeEquals, text, f)) {
    key.reserve(dateDigits.size() + 6);
    key += dateDigits;
    for (int i = 0; i < 3; ++i) key += f.groups[i];
  } else if (forms::search(Form::TimeLineStart, text, f)) {
    key += dateDigits.substr(0, 4);
    for (int i = 0; i < 5; ++i) key += f.groups[i];
  }
  return key;
}

void interpretLogs(GameSession& session, const std::vector<LogLine>& corelogLines,
                   const std::vector<LogLine>& mainLines, const std::vector<LogLine>& workerLines,
                   bool someUnreadable) {
  const LogLine* start = nullptr;
  for (const LogLine& line : corelogLines) {
    // No break, so the last start marker wins and earlier games in the folder are left behind.
    if (contains(line.text, forms::kGameStartMarker)) start = &line;
  }
  if (!start) {
    session.statusText = someUnreadable ? status::kUnreadableRetry : status::kWaitingForStart;
    return;
  }
  // Work on a copy so that an error leaves the caller's session untouched.
  GameSession s = session;
  s.gameStartKey = start->key;

  Tables t;
  // The order matters: interpretMain can only colour slots that the corelog lines have already put
  // in the table.
  forCurrentGame(corelogLines, s.gameStartKey, [&](const std::wstring& text) { interpretCorelog(text, s, t); });
  forCurrentGame(mainLines, s.gameStartKey, [&](const std::wstring& text) { interpretMain(text, t); });
  forCurrentGame(workerLines, s.gameStartKey, [&](const std::wstring& text) { interpretWorker(text, t); });

  size_t picked = 0;
  for (const auto& [slot, entry] : t.slotTable) {
    PlayerRecord r = entry;
    // aiSlots holds colours, compared here with slot ids just as interpretMain does.
    if (t.aiSlots.count(r.slotId)) continue;
    if (auto it = t.playerInfo.find(r.playerId); it != t.playerInfo.end()) {
      const auto& [user, name] = it->second;
      // Without a user id the slot takes both id and name. With one, the name is taken only if the
      // ids agree, so a player id tied to another user cannot lend its name.
      if (r.userId == 0) {
        r.userId = user;
        r.name = name;
      } else if (r.userId == user) {
        r.name = name;
      }
    }
    // Slots still without a user are dropped, so n and picked count just identified players.
    if (r.userId == 0) continue;
    if (r.name.empty()) {
      if (auto it = t.mainNames.find(r.playerId); it != t.mainNames.end()) r.name = it->second;
    }
    if (auto it = t.heroByUser.find(r.userId); it != t.heroByUser.end()) r.heroId = it->second;
    if (auto it = t.heroNames.find(r.heroId); it != t.heroNames.end()) r.heroName = it->second;
    if (r.userId == s.localUserId) s.localSlot = r.slotId;
    if (r.heroId != 0) ++picked;
    s.players.push_back(std::move(r));
  }

  const size_t n = s.players.size();
  if (n == 0) {
    s.statusText = status::kNoPlayersYet;
  } else {
    s.statusText = s.ended ? status::kEndedPrefix : status::kCurrentPrefix;
    s.statusText += std::to_wstring(n) + status::kPlayersMiddle + std::to_wstring(picked) + L"/" + std::to_wstring(n);
    if (someUnreadable) s.statusText += status::kPartlyUnreadable;
  }
  // The caller's session changes only here, once no number can throw any more.
  session = std::move(s);
}

}  // namespace qelt
