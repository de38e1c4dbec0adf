/*
 * Checks which log lines follow from the change between two session snapshots. sessionLogLines
 * compares the one before with the one after, and the table walks through a first game, a pick, a
 * second game and the game's end.
 */
#include "logs/session_log.hpp"

#include <gtest/gtest.h>

namespace qelt {
namespace {

using Lines = std::vector<std::string>;

// The player records stay blank, since the expected lines mention just their number. A user id of
// 0 gives slot -1, any other gives slot 3.
GameSession game(const wchar_t* dir, const wchar_t* start, uint64_t localUser, size_t players, const wchar_t* status) {
  GameSession s;
  s.sessionDir = dir;
  s.gameStartKey = start;
  s.localUserId = localUser;
  s.localSlot = localUser ? 3 : -1;
  s.players.resize(players);
  s.statusText = status;
  return s;
}

TEST(SessionLog, ANewGameAndEachNewStatus) {
  const GameSession none = sessionWithStatus(status::kReading);
  const GameSession first = game(L"D:\\log\\W3L_1", L"20240501200000", 1001, 10, L"当前对局 · 10 位平台玩家 · 已选 0/10");
  GameSession picked = first;
  picked.statusText = L"当前对局 · 10 位平台玩家 · 已选 1/10";
  picked.players[0].name = L"甲";  // names never reach the log
  // Same folder, start key one hour later: the key alone must be enough to announce a new game.
  const GameSession second = game(L"D:\\log\\W3L_1", L"20240501210000", 1001, 8, L"当前对局 · 8 位平台玩家 · 已选 0/10");
  struct Case {
    const char* what;
    GameSession before, after;
    Lines lines;
  } cases[] = {
      {"unchanged", first, first, {}},
      {"the first game",
       none,
       first,
       {"new game D:\\log\\W3L_1|20240501200000, 10 players, local slot 3", "status: 当前对局 · 10 位平台玩家 · 已选 0/10"}},
      {"a pick", first, picked, {"status: 当前对局 · 10 位平台玩家 · 已选 1/10"}},
      {"the next game",
       picked,
       second,
       {"new game D:\\log\\W3L_1|20240501210000, 8 players, local slot 3", "status: 当前对局 · 8 位平台玩家 · 已选 0/10"}},
      {"the game gone", second, sessionWithStatus(status::kNoSession), {"no game", "status: 等待 11 平台创建游戏会话"}},
  };
  // Whole lists are compared, so the order counts too: the game line comes before its status.
  for (const Case& c : cases) EXPECT_EQ(sessionLogLines(c.before, c.after), c.lines) << c.what;
}

}  // namespace
}  // namespace qelt
