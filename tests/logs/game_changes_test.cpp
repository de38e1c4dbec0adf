/*
 * Checks what follows when a game's state changes: whether the selection and the candidates are
 * cleared, and whether all picks are now confirmed for the first time in that game. Every table
 * case applies one small change to a copy of a shared ten-player session. snapshotEffects compares
 * the identity taken before with the changed session, while allPicksConfirmed remembers the last
 * reported game in a string its caller keeps between calls.
 */
#include "logs/game_changes.hpp"

#include <gtest/gtest.h>

namespace qelt {
namespace {

constexpr uint64_t kHero = 0x48706C61;

// Slot 6 is left out, so the teams are slots 1 to 5 and 7 to 11 and the user ids run 101 to 105
// and 107 to 111. The local user 101 is therefore players[0], which the cases below rely on. Hero
// 0 means not picked yet.
GameSession tenPlayers(uint64_t hero = 0) {
  GameSession s;
  s.sessionDir = L"/logs/g/W3L_1";
  s.gameStartKey = L"20261215200000";
  for (int slot : {1, 2, 3, 4, 5, 7, 8, 9, 10, 11}) {
    PlayerRecord p;
    p.slotId = slot;
    p.teamId = slot <= 5 ? 0 : 1;
    p.userId = 100 + slot;
    p.heroId = hero;
    s.players.push_back(p);
  }
  s.localUserId = 101;
  return s;
}

TEST(GameChanges, PicksAreIdsBelowTwoToThe32) {
  EXPECT_FALSE(isPick(0));
  EXPECT_TRUE(isPick(1));
  EXPECT_TRUE(isPick(0xFFFFFFFFull));
  EXPECT_FALSE(isPick(0x100000000ull));
}

TEST(GameChanges, SnapshotEffects) {
  const GameSession base = tenPlayers();
  const GameIdentity before = gameIdentityOf(base);
  const struct {
    const char* what;
    void (*change)(GameSession&);
    bool clearSelection, clearCandidates;
  } cases[] = {
      {"same game", [](GameSession&) {}, false, false},
      {"a teammate picks", [](GameSession& s) { s.players[1].heroId = kHero; }, false, false},
      {"another folder", [](GameSession& s) { s.sessionDir = L"/logs/g/W3L_2"; }, true, false},
      {"another start", [](GameSession& s) { s.gameStartKey = L"20261215210000"; }, true, false},
      {"another local user", [](GameSession& s) { s.localUserId = 102; }, true, false},
      {"local pick confirmed", [](GameSession& s) { s.players[0].heroId = kHero; }, true, true},
      {"id beyond 32 bits is no pick", [](GameSession& s) { s.players[0].heroId = 0x100000000ull; }, false, false},
      {"no local player", [](GameSession& s) { s.players.erase(s.players.begin()); }, false, false},
  };
  for (const auto& c : cases) {
    GameSession after = base;
    c.change(after);
    const SnapshotEffects e = snapshotEffects(before, after);
    EXPECT_EQ(e.clearSelection, c.clearSelection) << c.what;
    EXPECT_EQ(e.clearCandidates, c.clearCandidates) << c.what;
  }
}

TEST(GameChanges, AllPicksConfirmedOncePerGame) {
  GameSession s = tenPlayers();
  for (size_t i = 0; i < s.players.size(); ++i) s.players[i].heroId = kHero + i;
  // Empty means that no game was reported yet. A confirmed game stores "folder|start" here, so a
  // repeat is refused until either part changes.
  std::wstring last;
  EXPECT_TRUE(allPicksConfirmed(s, last));
  EXPECT_EQ(last, L"/logs/g/W3L_1|20261215200000");
  EXPECT_FALSE(allPicksConfirmed(s, last));
  s.gameStartKey = L"20261215210000";
  EXPECT_TRUE(allPicksConfirmed(s, last));

  const struct {
    const char* what;
    void (*change)(GameSession&);
  } refused[] = {
      {"ended", [](GameSession& g) { g.ended = true; }},
      {"no folder", [](GameSession& g) { g.sessionDir.clear(); }},
      {"nine players", [](GameSession& g) { g.players.pop_back(); }},
      {"one not picked", [](GameSession& g) { g.players[9].heroId = 0; }},
      {"ids must differ", [](GameSession& g) { g.players[3].userId = g.players[4].userId; }},
      {"a slot outside the teams", [](GameSession& g) { g.players[9].slotId = 12; }},
      {"a user id 0", [](GameSession& g) { g.players[2].userId = 0; }},
  };
  // The new start key makes each case a game not yet reported, so the refusal can only come from
  // the change itself. A refusal must leave the key alone, or the game could not be reported once
  // it is complete.
  for (const auto& c : refused) {
    GameSession g = s;
    g.gameStartKey = L"20261215220000";
    c.change(g);
    std::wstring key = L"before";
    EXPECT_FALSE(allPicksConfirmed(g, key)) << c.what;
    EXPECT_EQ(key, L"before") << c.what;
  }
}

}  // namespace
}  // namespace qelt
