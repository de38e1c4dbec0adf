/*
 * Checks how log lines become a GameSession: first the sortable time key cut from a line, then the
 * session assembled from the core, main and worker logs, then the filter that tells which lines
 * can affect that result. The latest game start bounds the lines that count. Slots, users, names
 * and picks come from different lines and are joined through player, slot and user ids. Expected
 * status texts are compared whole, so a change of wording in the interpreter has to be made here
 * too.
 */
#include "logs/interpreter.hpp"

#include <gtest/gtest.h>

#include "common/text.hpp"

namespace qelt {
namespace {

struct KeyCase {
  const wchar_t* text;
  const wchar_t* dateDigits;
  const wchar_t* key;
};

// A full bracketed stamp supplies its own date and ignores dateDigits. The other two forms put
// dateDigits in front of what they find: "20" with "12-15 20:01:02" gives "20" + "1215" +
// "200102". The digits are not checked for length, so a short or empty date gives a shorter key. A
// bracket stamp with one digit of seconds missing is no match, and the time= rule then gets its
// turn.
TEST(TimeKeyOf, RulesInOrder) {
  const KeyCase cases[] = {
      {L"[2026-12-15 20:01:02.123] x", L"20990101", L"20261215200102"},
      {L"prefix [2026-12-15 20:01:02] later", L"", L"20261215200102"},
      {L"time=20:01:02 x", L"20261215", L"20261215200102"},
      {L"time=   20:01:02", L"2026", L"2026200102"},
      {L"12-15 20:01:02 [PlayerInfo]", L"20261215", L"20261215200102"},
      {L"12-15 20:01:02", L"20", L"201215200102"},
      {L"12-15 20:01:02", L"", L"1215200102"},
      {L" 12-15 20:01:02", L"20261215", L""},  // rule 3 is anchored
      {L"[2026-12-15 20:01:0] time=01:02:03", L"20261215", L"20261215010203"},
      {L"12-15 20:01:02 time=01:02:03", L"20261215", L"20261215010203"},  // rule 2 before rule 3
      {L"no stamp here", L"20261215", L""},
      {L"", L"20261215", L""},
  };
  for (const KeyCase& c : cases) EXPECT_EQ(timeKeyOf(c.text, c.dateDigits), c.key) << c.text;
}

// Lines for one test, all keyed after the game start unless said otherwise.
struct Logs {
  std::vector<LogLine> core, main, worker;
  void c(const wchar_t* key, const wchar_t* text) { core.push_back({key, text}); }
  void m(const wchar_t* key, const wchar_t* text) { main.push_back({key, text}); }
  void w(const wchar_t* key, const wchar_t* text) { worker.push_back({key, text}); }
  // Interprets into a new session on each call, so a test can add lines and run again without
  // anything left from the first result. The unreadable flag stands for a log that could not be
  // read and shows up in the status text.
  GameSession run(bool unreadable = false) const {
    GameSession s;
    s.sessionDir = L"/x/W3L_1";
    interpretLogs(s, core, main, worker, unreadable);
    return s;
  }
};

const wchar_t* kStart = L"20261215200000";
const wchar_t* kLater = L"20261215200100";

TEST(InterpretLogs, NoGameStart) {
  Logs logs;
  // The start form needs " [" right after the word. Without it the line starts no game, and its
  // UserId is not taken for the local user either.
  logs.c(kStart, L"onGameStart without bracket UserId[5]");
  GameSession s = logs.run();
  EXPECT_EQ(s.statusText, L"等待本会话的对局开始记录");
  EXPECT_TRUE(s.gameStartKey.empty());
  EXPECT_TRUE(s.players.empty());
  EXPECT_EQ(s.localUserId, 0u);
  EXPECT_EQ(logs.run(true).statusText, L"日志暂不可读，正在重试");
  EXPECT_EQ(Logs{}.run().statusText, L"等待本会话的对局开始记录");
}

// Neither line is enough alone: setPlayerInfo ties player 2 to slot 3, and addPlayerInfo ties user
// 555 to player 2. Joined on the player id they give slot 3 its user and name. With no diagnostics
// line the colour stays at -1.
TEST(InterpretLogs, SlotCompletedFromSetAndAddPlayerInfo) {
  Logs logs;
  logs.c(kStart, L"onGameStart [m] UserId[555]");
  logs.c(kLater, L"setPlayerInfo PLAYERID[2]SLOTID[3]TEAMID[0]");
  logs.c(kLater, L"addPlayerInfo USERID[555]PLAYERID[2]NAME[abc]");
  GameSession s = logs.run();
  ASSERT_EQ(s.players.size(), 1u);
  const PlayerRecord& p = s.players[0];
  EXPECT_EQ(p.userId, 555u);
  EXPECT_EQ(p.name, L"abc");
  EXPECT_EQ(p.playerId, 2);
  EXPECT_EQ(p.slotId, 3);
  EXPECT_EQ(p.teamId, 0);
  EXPECT_EQ(p.colorIndex, -1);
  EXPECT_EQ(s.localUserId, 555u);  // C1 on the start line itself
  EXPECT_EQ(s.localSlot, 3);
  EXPECT_EQ(s.gameStartKey, kStart);
  EXPECT_EQ(s.statusText, L"当前对局 · 1 位平台玩家 · 已选 0/1");
}

// The save-data line gives slot 3 user 555 directly, which outranks the 777 reached through player
// 2. The name "other" belongs to user 777, so it is not used for 555, and the name from the main
// log for the same player id is taken.
TEST(InterpretLogs, ConflictingUserIdsKeepTheSlotsOwnAndTakeNameFromMain) {
  Logs logs;
  logs.c(kStart, L"onGameStart [m]");
  logs.c(kLater, L"sendRGPSaveData HostId[555] SlotId[3]");
  logs.c(kLater, L"setPlayerInfo PLAYERID[2]SLOTID[3]TEAMID[1]");
  logs.c(kLater, L"addPlayerInfo USERID[777]PLAYERID[2]NAME[other]");
  logs.m(kLater, L"[PlayerInfo] pid: 2, name: 主名字");
  GameSession s = logs.run();
  ASSERT_EQ(s.players.size(), 1u);
  EXPECT_EQ(s.players[0].userId, 555u);
  EXPECT_EQ(s.players[0].name, L"主名字");
  EXPECT_EQ(s.players[0].teamId, 1);
}

TEST(InterpretLogs, EmptyAddPlayerInfoNameFallsBackToMainAndUnknownsAreRejected) {
  Logs logs;
  logs.c(kStart, L"onGameStart [m]");
  logs.c(kLater, L"setPlayerInfo PLAYERID[2]SLOTID[3]TEAMID[0]");
  logs.c(kLater, L"addPlayerInfo USERID[555]PLAYERID[2]NAME[]");
  logs.c(kLater, L"addPlayerInfo USERID[0]PLAYERID[2]NAME[zero user ignored]");
  logs.m(kLater, L"[PlayerInfo] pid: 2, name: 玩家甲");
  logs.m(kLater, L"[PlayerInfo] pid: 2, name: ???");
  logs.c(kLater, L"sendPlayerHero HeroId[1215324524]HeroName[圣骑士]");
  logs.c(kLater, L"sendPlayerHero HeroId[1215324524]HeroName[unknown]");
  logs.c(kLater, L"sendPlayerHero HeroId[1215324524]HeroName[]");
  logs.w(kLater, L"user: 555, GOT Team id: 0, heroId: 1215324524");
  GameSession s = logs.run();
  ASSERT_EQ(s.players.size(), 1u);
  EXPECT_EQ(s.players[0].name, L"玩家甲");
  EXPECT_EQ(s.players[0].heroId, 1215324524u);
  EXPECT_EQ(s.players[0].heroName, L"圣骑士");
  EXPECT_EQ(s.statusText, L"当前对局 · 1 位平台玩家 · 已选 1/1");
}

TEST(InterpretLogs, SlotWithoutUserIsNotListed) {
  Logs logs;
  logs.c(kStart, L"onGameStart [m]");
  logs.c(kLater, L"setPlayerInfo PLAYERID[2]SLOTID[3]TEAMID[0]");
  // The log is flagged unreadable, yet with a game found and no player listed the status reports
  // the missing link between user and slot.
  GameSession s = logs.run(true);
  EXPECT_TRUE(s.players.empty());
  EXPECT_EQ(s.statusText, L"已发现对局，等待 UID 与槽位关联");
}

// Everything keyed before the second start belongs to the first game. If those lines still
// counted, the old leave line would mark the new game as ended, and user 11 would appear in slot
// 1.
TEST(InterpretLogs, LatestGameStartWinsAndOlderLinesDropOut) {
  Logs logs;
  logs.c(L"20261215190000", L"onGameStart [first] UserId[1]");
  logs.c(L"20261215190001", L"sendRGPSaveData HostId[11] SlotId[1]");
  logs.c(L"20261215190002", L"W3GS_LEAVEGAME");
  logs.w(L"20261215190003", L"user: 11, GOT Hero id: 1215324524, team: 0");
  logs.c(kStart, L"onGameStart [second] UserId[22]");
  logs.c(kLater, L"sendRGPSaveData HostId[22] SlotId[7]");
  GameSession s = logs.run();
  EXPECT_EQ(s.gameStartKey, kStart);
  EXPECT_FALSE(s.ended);
  ASSERT_EQ(s.players.size(), 1u);
  EXPECT_EQ(s.players[0].slotId, 7);
  EXPECT_EQ(s.players[0].heroId, 0u);
  EXPECT_EQ(s.localUserId, 22u);
  EXPECT_EQ(s.localSlot, 7);
}

TEST(InterpretLogs, AiSlotsFollowTheLatestDiagnosticsLine) {
  Logs logs;
  logs.c(kStart, L"onGameStart [m]");
  logs.c(kLater, L"sendRGPSaveData HostId[10] SlotId[1]");
  logs.c(kLater, L"sendRGPSaveData HostId[40] SlotId[4]");
  // The entry with index=3,pid=4 has AI=1, which takes slot 4 off the player list although a user
  // id is known for it.
  logs.m(L"20261215200101", L"[LoadingSlotDiag] index=0,pid=1,status=2,AI=0,team=0,color=1 index=3,pid=4,status=2,AI=1,team=0,color=4");
  GameSession s = logs.run();
  ASSERT_EQ(s.players.size(), 1u);
  EXPECT_EQ(s.players[0].slotId, 1);
  EXPECT_EQ(s.players[0].colorIndex, 1);

  // This later line no longer names slot 4, and it replaces the whole set of computer slots, so
  // that slot is listed again.
  logs.m(L"20261215200102", L"[LoadingSlotDiag] index=0,pid=1,status=2,AI=0,team=0,color=1");
  s = logs.run();
  ASSERT_EQ(s.players.size(), 2u);
  EXPECT_EQ(s.players[1].slotId, 4);
  EXPECT_EQ(s.players[1].colorIndex, 4);  // colour marks are never undone
}

// A pick has to be from 1 to 4294967295. For user 10 the values 0 and 4294967296 are dropped and
// 1215324524 stays until the valid 1331849580 replaces it, while user 20 has the highest id
// allowed. The unreadable flag adds a suffix here and does not hide the counts.
TEST(InterpretLogs, PicksFilterAndReplace) {
  Logs logs;
  logs.c(kStart, L"onGameStart [m]");
  logs.c(kLater, L"sendRGPSaveData HostId[10] SlotId[1]");
  logs.c(kLater, L"sendRGPSaveData HostId[20] SlotId[2]");
  logs.w(kLater, L"VPN_SCORE_HERO ulPlayerId: 10 HeroID: 1215324524");
  logs.w(kLater, L"VPN_SCORE_HERO ulPlayerId: 10 HeroID: 0");
  logs.w(kLater, L"VPN_SCORE_HERO ulPlayerId: 10 HeroID: 4294967296");
  logs.w(kLater, L"user: 20, GOT Hero id: 4294967295, team: 0");
  logs.w(L"20261215200200", L"user: 10, GOT Hero id: 1331849580, team: 0");
  logs.c(L"20261215200300", L"x W3GS_LEAVEGAME");
  GameSession s = logs.run(true);
  ASSERT_EQ(s.players.size(), 2u);
  EXPECT_EQ(s.players[0].heroId, 1331849580u);
  EXPECT_EQ(s.players[1].heroId, 4294967295u);
  EXPECT_TRUE(s.ended);
  EXPECT_EQ(s.statusText, L"本局已结束 · 2 位平台玩家 · 已选 2/2 · 部分日志暂不可读");
}

TEST(InterpretLogs, OnlyTheFirstMatchingWorkerFormCounts) {
  Logs logs;
  logs.c(kStart, L"onGameStart [m]");
  logs.c(kLater, L"sendRGPSaveData HostId[10] SlotId[1]");
  // W1 matches first; the W3 part of the same line is not used.
  logs.w(kLater, L"user: 10, GOT Team id: 0, heroId: 5 VPN_SCORE_HERO ulPlayerId: 10 HeroID: 6");
  EXPECT_EQ(logs.run().players[0].heroId, 5u);
}

// 18446744073709551615 is 2^64 - 1, the largest value a user id can hold, and must survive without
// wrapping. The same user holds slots 2 and 9, and the local slot is the higher one.
TEST(InterpretLogs, HighestLocalSlotWinsAndSixtyFourBitIds) {
  Logs logs;
  logs.c(kStart, L"onGameStart [m] UserId[18446744073709551615]");
  logs.c(kLater, L"sendRGPSaveData HostId[18446744073709551615] SlotId[2]");
  logs.c(kLater, L"sendRGPSaveData HostId[18446744073709551615] SlotId[9]");
  GameSession s = logs.run();
  EXPECT_EQ(s.localUserId, 18446744073709551615u);
  EXPECT_EQ(s.localSlot, 9);
}

// Player and slot ids have to fit a signed 32-bit number and user ids an unsigned 64-bit one.
// 2147483648 and 18446744073709551616 are each one past the limit. Such a number stops the whole
// interpretation with LogNumberError instead of skipping the line.
TEST(InterpretLogs, NumbersOutOfRangeAbort) {
  const wchar_t* lines[] = {
      L"setPlayerInfo PLAYERID[3000000000]SLOTID[3]TEAMID[0]",
      L"setPlayerInfo PLAYERID[1]SLOTID[2147483648]TEAMID[0]",
      L"sendRGPSaveData HostId[18446744073709551616] SlotId[1]",
      L"onGameStart [x] UserId[99999999999999999999]",
  };
  for (const wchar_t* line : lines) {
    Logs logs;
    logs.c(kStart, L"onGameStart [m]");
    logs.c(kLater, line);
    GameSession s;
    // A marker value: finding it unchanged after the throw shows that the caller's session was not
    // left half filled.
    s.sessionDir = L"keep";
    EXPECT_THROW(interpretLogs(s, logs.core, logs.main, logs.worker, false), LogNumberError) << line;
    EXPECT_EQ(s.sessionDir, L"keep");
    EXPECT_TRUE(s.statusText.empty());
  }
  Logs ok;
  ok.c(kStart, L"onGameStart [m]");
  // The limit is on the value and not on the number of digits: with its leading zeros this is
  // still 2147483647, the largest allowed.
  ok.c(kLater, L"setPlayerInfo PLAYERID[0002147483647]SLOTID[3]TEAMID[0]");
  EXPECT_NO_THROW(ok.run());
}

TEST(InterpretLogs, StatusCountsInDecimal) {
  Logs logs;
  logs.c(kStart, L"onGameStart [m]");
  std::vector<std::wstring> lines;
  for (int slot = 1; slot <= 11; ++slot) {
    // Slot 6 belongs to no team, so the eleven slots leave ten players.
    if (slot == 6) continue;
    lines.push_back(L"sendRGPSaveData HostId[" + std::to_wstring(100 + slot) + L"] SlotId[" + std::to_wstring(slot) + L"]");
  }
  for (const auto& l : lines) logs.core.push_back({kLater, l});
  EXPECT_EQ(logs.run().statusText, L"当前对局 · 10 位平台玩家 · 已选 0/10");
}

// Answers for a line by itself whether it can change what interpretLogs gives. A line whose value
// would be ignored does not matter, but one with a number out of range does, because it makes the
// interpretation throw. Dropping such a line would hide the failure. The class counts too: the
// same text can matter in one log and not in another.
TEST(LineMatters, OnlyLinesThatCanChangeAnInterpretation) {
  using forms::LineClass;
  const struct {
    LineClass cls;
    const wchar_t* line;
    bool matters;
  } cases[] = {
      {LineClass::Corelog, L"x onGameStart [m]", true},
      {LineClass::Corelog, L"onGameStart x UserId[0]", true},  // resets the local user
      {LineClass::Corelog, L"send W3GS_LEAVEGAME", true},
      {LineClass::Corelog, L"setPlayerInfo PLAYERID[1]SLOTID[2]TEAMID[0]", true},
      {LineClass::Corelog, L"PlayerInfoCache::setPlayerInfo PLAYERID[3] cached=1", false},
      {LineClass::Corelog, L"addPlayerInfo USERID[0]PLAYERID[1]NAME[x]", false},
      {LineClass::Corelog, L"addPlayerInfo USERID[0]PLAYERID[3000000000]NAME[x]", true},  // fails the build
      {LineClass::Corelog, L"addPlayerInfo USERID[5]PLAYERID[1]NAME[]", true},
      {LineClass::Corelog, L"sendRGPSaveData HostId[0] SlotId[1]", false},
      {LineClass::Corelog, L"sendRGPSaveData HostId[7] SlotId[1]", true},
      {LineClass::Corelog, L"sendPlayerHero HeroId[5]HeroName[unknown]", false},
      {LineClass::Corelog, L"sendPlayerHero HeroId[5]HeroName[]", false},
      {LineClass::Corelog, L"sendPlayerHero HeroId[99999999999999999999]HeroName[]", true},
      {LineClass::Corelog, L"sendPlayerHero HeroId[5]HeroName[剑圣]", true},
      {LineClass::Corelog, L"[PlayerInfo] pid: 1, name: abc", false},  // a main form, not a corelog one
      {LineClass::Main, L"[PlayerInfo] pid: 1, name: abc", true},
      {LineClass::Main, L"[PlayerInfo] pid: 1, name: ???", false},
      {LineClass::Main, L"[PlayerInfo] pid: 2147483648, name: ???", true},
      {LineClass::Main, L"[LoadingSlotDiag] nothing listed", true},  // empties the computer slots
      {LineClass::Main, L"index=0,pid=1,status=2,AI=1,team=0,color=1", false},
      {LineClass::Worker, L"user: 5, GOT Team id: 0, heroId: 0", false},
      {LineClass::Worker, L"user: 5, GOT Team id: 0, heroId: 4294967296", false},
      {LineClass::Worker, L"user: 5, GOT Team id: 0, heroId: 7", true},
      {LineClass::Worker, L"user: 18446744073709551616, GOT Hero id: 0, team: 1", true},
      // The first form that matches decides, even when it rejects its value.
      {LineClass::Worker, L"user: 5, GOT Team id: 0, heroId: 0 VPN_SCORE_HERO ulPlayerId: 5 HeroID: 7", false},
      {LineClass::Worker, L"VPN_SCORE_HERO ulPlayerId: 5 HeroID: 7", true},
  };
  // The line is printed as UTF-8 because some cases hold Chinese text.
  for (const auto& c : cases) EXPECT_EQ(lineMatters(c.cls, c.line), c.matters) << encodeUtf8(c.line);
}

}  // namespace
}  // namespace qelt
