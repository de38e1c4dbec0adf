/*
 * Derives everything from the snapshot passed in, keeping no state of its own. The one memory
 * between calls is the caller's lastKey, which stops a game's full set of picks from being
 * reported again.
 */
#include "logs/game_changes.hpp"

#include <algorithm>
#include <set>

namespace qelt {

const PlayerRecord* localPlayerOf(const GameSession& s) {
  for (const PlayerRecord& p : s.players) {
    if (p.userId != 0 && p.userId == s.localUserId) return &p;
  }
  return nullptr;
}

bool localPickConfirmed(const GameSession& s) {
  const PlayerRecord* p = localPlayerOf(s);
  return p && isPick(p->heroId);
}

GameIdentity gameIdentityOf(const GameSession& s) { return {s.sessionDir, s.gameStartKey, s.localUserId}; }

SnapshotEffects snapshotEffects(const GameIdentity& before, const GameSession& after) {
  SnapshotEffects e;
  const bool picked = localPickConfirmed(after);
  // A changed folder, start key or local user each counts as another game here.
  e.clearSelection = before != gameIdentityOf(after) || picked;
  e.clearCandidates = picked;
  return e;
}

bool allPicksConfirmed(const GameSession& s, std::wstring& lastKey) {
  if (s.ended || s.sessionDir.empty() || s.gameStartKey.empty() || s.players.size() != 10) return false;
  std::set<uint64_t> users;
  for (int team = 0; team < 2; ++team) {
    // Team 0 is looked for in slots 1 to 5 and team 1 in 7 to 11; slot 6 belongs to neither.
    for (int slot = team == 0 ? 1 : 7, last = slot + 4; slot <= last; ++slot) {
      auto p = std::find_if(s.players.begin(), s.players.end(),
                            [&](const PlayerRecord& r) { return r.slotId == slot && r.teamId == team; });
      if (p == s.players.end() || p->userId == 0 || !isPick(p->heroId)) return false;
      users.insert(p->userId);
    }
  }
  // One user sitting in two slots would leave fewer than ten ids in the set.
  if (users.size() != 10) return false;
  std::wstring key = s.sessionDir + L"|" + s.gameStartKey;
  if (key == lastKey) return false;
  lastKey = std::move(key);
  return true;
}

}  // namespace qelt
