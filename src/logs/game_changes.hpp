// What a new session snapshot means for the panel: the same game or another,
// the local pick confirmed, all ten picks of a game confirmed.
#pragma once
#include <cstdint>
#include <string>

#include "logs/session.hpp"

namespace qelt {

// A hero id that names a confirmed pick (1 to 2^32-1).
inline bool isPick(uint64_t heroId) { return heroId >= 1 && heroId <= 0xFFFFFFFFull; }

// The player whose non-zero user id is the local user's, or null.
const PlayerRecord* localPlayerOf(const GameSession& session);
bool localPickConfirmed(const GameSession& session);

// The game as the panel's selection belongs to it: folder, start and local user.
struct GameIdentity {
  std::wstring sessionDir;
  std::wstring gameStartKey;
  uint64_t localUserId = 0;
  bool operator==(const GameIdentity&) const = default;
};
GameIdentity gameIdentityOf(const GameSession& session);

// What the tick does with a new snapshot: a selection belongs to one game and
// one local user, and candidates end with the local pick.
struct SnapshotEffects {
  bool clearSelection = false;
  bool clearCandidates = false;
};
SnapshotEffects snapshotEffects(const GameIdentity& before, const GameSession& after);

// Ten distinct players in slots 1-5 and 7-11 with confirmed picks, in a game
// other than `lastKey`; then `lastKey` becomes this game, so each game answers
// true once.
bool allPicksConfirmed(const GameSession& session, std::wstring& lastKey);

}  // namespace qelt
