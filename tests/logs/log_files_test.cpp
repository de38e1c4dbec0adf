/*
 * Follows a typed folder to a finished game snapshot, using real files in temporary directories.
 * The text is first resolved to a log folder, then one session folder below it is chosen, its log
 * files are decoded and split into time-stamped lines, and the lines become players and a status
 * text. The first tests pin these steps with small hand-written files, while the last two build
 * whole games with the log simulator. Expected keys are fourteen digits, date then time, so a key
 * also shows which date a line was given.
 */
#include "logs/log_files.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/text.hpp"
#include "logsim.hpp"
#include "support/temp_dir.hpp"

namespace qelt {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeBytes;

// The native separator is a char on POSIX and a wchar_t on Windows; widening it here lets the
// expected paths be written once for both.
const wchar_t kSep = fs::path::preferred_separator;

// The test for a separator looks at the output so far, not at the part: leading empty parts add
// nothing, but an empty part after text would still add a separator.
std::wstring join(std::initializer_list<std::wstring> parts) {
  std::wstring out;
  for (const auto& p : parts) {
    if (!out.empty()) out += kSep;
    out += p;
  }
  return out;
}

// The variable stays set for the rest of the process, so a test needs a name that no other test
// relies on being undefined.
void setEnv(const char* name, const std::wstring& value) {
#ifdef _WIN32
  _wputenv_s(decodeUtf8(name).c_str(), value.c_str());
#else
  setenv(name, encodeUtf8(value).c_str(), 1);
#endif
}

// Three layouts are accepted: the log folder itself, a folder holding log, and a folder holding
// bins/log. Thus install resolves to install/bins/log, but other resolves to other/log.
TEST(ResolveLogDir, AcceptedForms) {
  TempDir tmp;
  fs::create_directories(tmp.sub(L"install/bins/log"));
  fs::create_directories(tmp.sub(L"other/log"));
  const std::wstring root = tmp.wide();
  const std::wstring installLog = join({root, L"install", L"bins", L"log"});
  setEnv("QELT_TEST_ROOT", root);
  // Blanks, quotes, a trailing separator, dot segments and an environment reference may surround
  // or form the path, yet each expected folder is in plain form without them.
  const struct {
    std::wstring input;
    std::wstring expected;
  } cases[] = {
      {L"  \t" + join({root, L"install"}) + L" \r\n", installLog},
      {L"\"" + join({root, L"install"}) + kSep + L"\"", installLog},
      {join({root, L"install", L"bins", L"log"}), installLog},
      {join({root, L"install", L".", L"bins", L"..", L"bins", L"log"}) + kSep, installLog},
      {join({root, L"other"}), join({root, L"other", L"log"})},
      {join({L"%QELT_TEST_ROOT%", L"install"}), installLog},
  };
  for (const auto& c : cases) {
    ResolvedDir r = resolveLogDir(c.input);
    EXPECT_TRUE(r.ok) << encodeUtf8(c.input);
    EXPECT_EQ(r.dir, c.expected) << encodeUtf8(c.input);
  }
}

// LOG exists but is refused, which pins that the name log is matched with its case. The folder
// plain exists too, but holds neither log nor bins/log.
TEST(ResolveLogDir, RefusedForms) {
  TempDir tmp;
  fs::create_directories(tmp.sub(L"LOG"));
  fs::create_directories(tmp.sub(L"plain"));
  const std::wstring inputs[] = {
      L"", L" \t\r\n", L"\"\"", join({tmp.wide(), L"LOG"}), join({tmp.wide(), L"plain"}),
      join({tmp.wide(), L"missing"}), L"%QELT_SURELY_UNDEFINED%",
  };
  for (const auto& input : inputs) EXPECT_FALSE(resolveLogDir(input).ok) << encodeUtf8(input);
}

TEST(ResolveLogDir, RelativePathsBecomeAbsolute) {
  TempDir tmp;
  fs::create_directories(tmp.sub(L"rel/log"));
  fs::path before = fs::current_path();
  fs::current_path(tmp.path());
  ResolvedDir r = resolveLogDir(L"rel");
  // The working directory belongs to the whole process. It is put back before ASSERT_TRUE, which
  // leaves the test on failure and would otherwise strand later tests in this folder.
  fs::current_path(before);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.dir, platform::fromPath(fs::absolute(tmp.sub(L"rel/log")).lexically_normal()));
}

// One root is filled step by step, so the order of the blocks matters: each expectation depends on
// what the earlier writes left there.
TEST(BuildSession, FolderStates) {
  TempDir tmp;
  EXPECT_EQ(buildSession(L"").statusText, L"菜单 → 11 平台路径，选择安装目录");
  EXPECT_EQ(buildSession(join({tmp.wide(), L"missing"})).statusText, L"日志目录不可用，请重新选择 11 平台路径");
  EXPECT_EQ(buildSession(tmp.wide()).statusText, L"等待 11 平台创建游戏会话");
  // Session folders directly in the root, or session entries that are files, are not candidates.
  fs::create_directories(tmp.sub(L"W3L_2026-12-15"));
  // This file's name sorts after the folder W3L_2026-12-14 made further down, so the last
  // expectation also shows that a file does not win by having the greater name.
  writeBytes(tmp.sub(L"g/W3L_2026-12-16"), "not a folder");
  GameSession s = buildSession(tmp.wide());
  EXPECT_EQ(s.statusText, L"等待 11 平台创建游戏会话");
  EXPECT_TRUE(s.sessionDir.empty());
  // A session folder with no selected files.
  fs::create_directories(tmp.sub(L"g/W3L_2026-12-14"));
  // The line has a good stamp and a game start in it, so it is the file's name that keeps it out.
  // The session folder is still reported.
  writeBytes(tmp.sub(L"g/W3L_2026-12-14/readme.txt"), "[2026-12-15 20:00:00] onGameStart [x]\n");
  s = buildSession(tmp.wide());
  EXPECT_EQ(s.statusText, L"等待本会话的对局开始记录");
  EXPECT_EQ(s.sessionDir, join({tmp.wide(), L"g", L"W3L_2026-12-14"}));
}

// Names are compared as text, level by level. Folder c has no session, so b beats a0 and a, even
// though W3L_99 lies in a0. Inside b, W3L_2 beats W3L_10 because '2' is greater than '1'.
TEST(BuildSession, ChoosesTheGreatestFirstLevelThenSessionName) {
  TempDir tmp;
  for (const wchar_t* p : {L"a/W3L_9", L"b/W3L_1", L"b/W3L_2", L"b/W3L_10", L"a0/W3L_99", L"c/other"}) {
    fs::create_directories(tmp.sub(p));
  }
  EXPECT_EQ(buildSession(tmp.wide()).sessionDir, join({tmp.wide(), L"b", L"W3L_2"}));
}

// The start line has a clock time but no date. The key's day 16 agrees with the corelog's own
// name, not with the 15 in the folder name or the 11-30 in the Main file's name.
TEST(BuildSession, CorelogNamedByDateAndFolderDigits) {
  TempDir tmp;
  const fs::path dir = tmp.sub(L"g/W3L_2026-12-15_20-00");
  writeBytes(dir / "corelog26-12-16.log", "time=20:00:00 onGameStart [x] UserId[5]\n");
  writeBytes(dir / "DxWorker.dll_x.log", "time=20:00:00 user: 5, GOT Team id: 0, heroId: 7\n");
  writeBytes(dir / "Main_2026-11-30.log", "12-16 20:00:01 [PlayerInfo] pid: 1, name: abc\n");
  GameSession s = buildSession(tmp.wide());
  EXPECT_EQ(s.gameStartKey, L"20261216200000");
  EXPECT_EQ(s.localUserId, 5u);
}

// Five pieces go in and three come out: the empty line and the unstamped one are dropped. The last
// line is stamped a second earlier but stays last, so reading keeps file order and leaves sorting
// to others.
TEST(ReadLogFile, SplitsKeysAndDropsUnstampedLines) {
  TempDir tmp;
  writeBytes(tmp.sub(L"Main_x.log"),
             "12-15 20:00:01 a\r\n\r\nno stamp\n12-15 20:00:01 b\r\r\n12-15 20:00:00 c");
  LogFileLines r = readLogFile(platform::fromPath(tmp.sub(L"Main_x.log")), L"2026121520");
  ASSERT_TRUE(r.readable);
  ASSERT_EQ(r.lines.size(), 3u);
  EXPECT_EQ(r.lines[0].key, L"20261215200001");
  EXPECT_EQ(r.lines[0].text, L"12-15 20:00:01 a");
  EXPECT_EQ(r.lines[1].text, L"12-15 20:00:01 b\r");  // only one CR is removed
  EXPECT_EQ(r.lines[2].text, L"12-15 20:00:00 c");    // a last line without LF counts
  // A missing file is told apart from a file without usable lines by this flag, since both would
  // give an empty list.
  EXPECT_FALSE(readLogFile(platform::fromPath(tmp.sub(L"none.log")), L"").readable);
}

TEST(DecodeLogBytes, Encodings) {
  const std::wstring text = L"[2026-12-15 20:00:00] 玩家 名字\n";
  const std::string utf8 = encodeUtf8(text);
  std::string utf16;
  // Each character of the text lies in the BMP, so one wchar_t is one UTF-16 unit even where
  // wchar_t has 32 bits. The low byte goes first.
  for (wchar_t c : text) {
    utf16.push_back(static_cast<char>(c & 0xFF));
    utf16.push_back(static_cast<char>((c >> 8) & 0xFF));
  }
  const std::string gbk = platform::encodeAnsi(text);
  // If the legacy encoding gave the same bytes as UTF-8, the last input would just repeat the
  // first and the fallback would go untested.
  ASSERT_NE(gbk, utf8);
  const std::string inputs[] = {utf8, "\xEF\xBB\xBF" + utf8, utf16, "\xFF\xFE" + utf16, gbk};
  for (const std::string& bytes : inputs) EXPECT_EQ(decodeLogBytes(bytes), text);
  EXPECT_EQ(decodeLogBytes(""), L"");
  EXPECT_EQ(decodeLogBytes("\xFF\xFE"), L"");
  EXPECT_EQ(decodeLogBytes("\xEF\xBB\xBF"), L"");
  EXPECT_EQ(decodeLogBytes(std::string("a\0b\0", 4)), std::wstring(L"a\0b\0", 4));  // too short for UTF-16 without mark
  // The literal is split because a hex escape takes in all hex digits that follow, and a is one. A
  // single byte after the mark is half a unit and yields no text.
  EXPECT_EQ(decodeLogBytes("\xFF\xFE" "a"), L"");
  EXPECT_EQ(decodeLogBytes(std::string("\xFF\0" "9\0 \0", 6)), L"\xFF" L"9 ");  // no mark: U+00FF comes first
}

// The cap is inclusive: exactly kLogFileMaxBytes is read, one byte more is refused. ASCII bytes
// decode one to one, so the text size can be compared with the byte count.
TEST(ReadTextFile, SizeCap) {
  TempDir tmp;
  const fs::path file = tmp.sub(L"big.log");
  std::string bytes(kLogFileMaxBytes, 'a');
  writeBytes(file, bytes);
  TextFile r = readTextFile(platform::fromPath(file));
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.text.size(), kLogFileMaxBytes);
  bytes.push_back('a');
  writeBytes(file, bytes);
  EXPECT_FALSE(readTextFile(platform::fromPath(file)).ok);
}

TEST(BuildSession, UnreadableFilesAreReported) {
  TempDir tmp;
  const fs::path dir = tmp.sub(L"g/W3L_2026-12-15");
  // An entry named like a log file that is a folder cannot be read.
  fs::create_directories(dir / "Main_folder");
  EXPECT_EQ(buildSession(tmp.wide()).statusText, L"日志暂不可读，正在重试");
  // With one readable file beside the unreadable entry, the build goes on and the trouble becomes
  // a suffix of the normal status instead of replacing it.
  writeBytes(dir / "corelog.log",
             "[2026-12-15 20:00:00] onGameStart [x] UserId[5]\n[2026-12-15 20:00:01] sendRGPSaveData HostId[5] SlotId[1]\n");
  EXPECT_EQ(buildSession(tmp.wide()).statusText, L"当前对局 · 1 位平台玩家 · 已选 0/1 · 部分日志暂不可读");
}

// The twenty-digit id exceeds 18446744073709551615, the largest 64-bit value. buildSession lets
// the error out, while buildSessionOrStatus turns it into a status text.
TEST(BuildSession, ABadLineBecomesTheBuildFailureTextWhenAsked) {
  TempDir tmp;
  const fs::path dir = tmp.sub(L"g/W3L_2026-12-15");
  writeBytes(dir / "corelog.log",
             "[2026-12-15 20:00:00] onGameStart [x] UserId[99999999999999999999]\n");
  EXPECT_THROW(buildSession(tmp.wide()), LogNumberError);
  EXPECT_EQ(buildSessionOrStatus(tmp.wide()).statusText, status::kBuildFailed);
  // A good folder comes through unchanged.
  writeBytes(dir / "corelog.log", "[2026-12-15 20:00:00] onGameStart [x] UserId[5]\n");
  EXPECT_EQ(buildSessionOrStatus(tmp.wide()).localUserId, 5u);
}

// Both name lines have the key 20261215200005, so ordering by key must be stable for the later
// name to win. The slot line is written last but stamped earlier, so file order alone is not time
// order.
TEST(BuildSession, EqualKeysKeepReadingOrder) {
  TempDir tmp;
  const fs::path dir = tmp.sub(L"g/W3L_2026-12-15");
  writeBytes(dir / "corelog.log",
             "[2026-12-15 20:00:00] onGameStart [x]\n"
             "[2026-12-15 20:00:05] addPlayerInfo USERID[5]PLAYERID[1]NAME[first]\n"
             "[2026-12-15 20:00:05] addPlayerInfo USERID[5]PLAYERID[1]NAME[second]\n"
             "[2026-12-15 20:00:01] setPlayerInfo PLAYERID[1]SLOTID[1]TEAMID[0]\n");
  GameSession s = buildSession(tmp.wide());
  ASSERT_EQ(s.players.size(), 1u);
  EXPECT_EQ(s.players[0].name, L"second");
}

TEST(BuildSession, SimulatedGameInEveryEncoding) {
  using logsim::Encoding;
  // Holds the names read in the first encoding; each later encoding must give the same string.
  std::wstring firstNames;
  for (Encoding e : {Encoding::Utf8, Encoding::Utf8Bom, Encoding::Utf16Le, Encoding::Utf16LeBom, Encoding::Gbk}) {
    TempDir tmp;
    logsim::Options o;
    o.root = tmp.wide();
    o.encoding = e;
    o.chineseNames = true;
    o.picks = 3;
    o.localSlot = 7;
    o.secondGame = true;
    o.fillerBytes = 20000;
    logsim::Paths paths = logsim::writeGame(o);
    GameSession s = buildSession(tmp.wide());
    EXPECT_EQ(s.sessionDir, paths.sessionDir);
    EXPECT_EQ(s.statusText, L"当前对局 · 10 位平台玩家 · 已选 3/10") << static_cast<int>(e);
    ASSERT_EQ(s.players.size(), 10u);
    EXPECT_EQ(s.players[0].slotId, 1);
    // Slots are not the list index plus one: index 9 holds slot 11.
    EXPECT_EQ(s.players[9].slotId, 11);
    EXPECT_EQ(s.players[5].teamId, 1);
    EXPECT_EQ(s.players[5].colorIndex, 7);
    EXPECT_EQ(s.localSlot, 7);
    EXPECT_EQ(s.gameStartKey, L"20261215200000");
    EXPECT_FALSE(s.players[0].heroName.empty());
    std::wstring names;
    for (const PlayerRecord& p : s.players) names += p.name + L",";
    if (firstNames.empty()) firstNames = names;
    EXPECT_EQ(names, firstNames);
    // Equal names in every encoding could still be equally wrong, so one known Chinese name must
    // be present as well.
    EXPECT_NE(names.find(L"风暴之子"), std::wstring::npos);
  }
}

TEST(BuildSession, SimulatedComputerSlotsAndEndedGame) {
  TempDir tmp;
  logsim::Options o;
  o.root = tmp.wide();
  o.aiSlots = 2;
  o.ended = true;
  o.repick = true;
  logsim::writeGame(o);
  GameSession s = buildSession(tmp.wide());
  EXPECT_TRUE(s.ended);
  // Two of the ten slots are computers, so both the player count and the total after the slash
  // fall to 8.
  EXPECT_EQ(s.statusText, L"本局已结束 · 8 位平台玩家 · 已选 8/8");
}

}  // namespace
}  // namespace qelt
