/*
 * Tests the update decisions that are pure functions of their arguments: when to check, whether to
 * offer a release, whether the program runs from its installed folder, and which texts and command
 * line result. Clock, random value, versions and folders are all passed in, so each rule is tested
 * with plain tables, without waiting and without touching the system. The tests share no state and
 * can run in any order.
 */
#include "update/update_rules.hpp"

#include <gtest/gtest.h>

namespace qelt {
namespace {

// Times are in milliseconds.
constexpr uint64_t kMinute = 60'000;
constexpr uint64_t kHour = 60 * kMinute;

// The last argument is the random value that spreads the wait. For a first check 0 gives 20 s and
// 40'000 gives 20 s + 40 s = 60 s, the two ends of the range; 0xFFFFFFFF has to be folded back
// into it. Later checks lie within 6 hours plus or minus 30 minutes, and after a failure within 50
// to 70 minutes.
TEST(UpdateSchedule, SpreadsEachWaitAroundItsLength) {
  struct Case {
    const char* what;
    uint64_t delay, low, high;
  } cases[] = {
      {"check now", firstCheckDelay(true, 123456), 0, 0},
      {"first, least", firstCheckDelay(false, 0), 20'000, 20'000},
      {"first, most", firstCheckDelay(false, 40'000), 60'000, 60'000},
      {"first, any", firstCheckDelay(false, 0xFFFFFFFF), 20'000, 60'000},
      {"after a check, least", nextCheckDelay(false, 0), 6 * kHour - 30 * kMinute, 6 * kHour - 30 * kMinute},
      {"after a check, most", nextCheckDelay(false, 60 * kMinute), 6 * kHour + 30 * kMinute, 6 * kHour + 30 * kMinute},
      {"after a check, any", nextCheckDelay(false, 0xFFFFFFFF), 6 * kHour - 30 * kMinute, 6 * kHour + 30 * kMinute},
      {"after a failure, least", nextCheckDelay(true, 0), 50 * kMinute, 50 * kMinute},
      {"after a failure, any", nextCheckDelay(true, 0x89ABCDEF), 50 * kMinute, 70 * kMinute},
  };
  // Rows with equal bounds pin the exact delay, the others only the range.
  for (const Case& c : cases) {
    EXPECT_GE(c.delay, c.low) << c.what;
    EXPECT_LE(c.delay, c.high) << c.what;
  }
}

// The due time itself counts as due: 1000 at 1000 checks, 999 does not. Either a game window or a
// busy worker holds the check back, however long it has been due.
TEST(UpdateSchedule, ChecksOnlyWhenDueAndNoGameWindowExists) {
  struct Case {
    uint64_t now, due;
    bool game, busy, check;
  } cases[] = {
      {1000, 1000, false, false, true},   {999, 1000, false, false, false}, {5000, 1000, true, false, false},
      {5000, 1000, false, true, false},   {5000, 1000, true, true, false},  {0, 0, false, false, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(updateCheckDue(c.now, c.due, c.game, c.busy), c.check) << c.now << " " << c.due << " " << c.game;
}

// Parts compare as numbers, so 0.4.10 is newer than 0.4.9, and the Windows build counts too:
// 10.0.17134 is below 10.0.17763. The last row fails both tests and expects NotNewer, so the
// release is compared before the Windows version.
TEST(UpdateOffer, OnlyANewerReleaseForThisWindows) {
  struct Case {
    VersionNumber offered, minWindows, running, windows;
    OfferDecision decision;
  } cases[] = {
      {{0, 4, 2}, {6, 1, 0}, {0, 4, 1}, {10, 0, 19045}, OfferDecision::Offer},
      {{0, 4, 1}, {6, 1, 0}, {0, 4, 1}, {10, 0, 19045}, OfferDecision::NotNewer},
      {{0, 4, 0}, {6, 1, 0}, {0, 4, 1}, {10, 0, 19045}, OfferDecision::NotNewer},
      {{0, 3, 9}, {6, 1, 0}, {0, 4, 1}, {10, 0, 19045}, OfferDecision::NotNewer},
      {{0, 4, 10}, {6, 1, 0}, {0, 4, 9}, {6, 1, 7601}, OfferDecision::Offer},
      {{1, 0, 0}, {10, 0, 0}, {0, 4, 1}, {6, 1, 7601}, OfferDecision::WindowsTooOld},
      {{1, 0, 0}, {6, 2, 0}, {0, 4, 1}, {6, 1, 7601}, OfferDecision::WindowsTooOld},
      {{1, 0, 0}, {10, 0, 17763}, {0, 4, 1}, {10, 0, 17134}, OfferDecision::WindowsTooOld},
      {{1, 0, 0}, {10, 0, 17763}, {0, 4, 1}, {10, 0, 17763}, OfferDecision::Offer},
      {{0, 4, 1}, {10, 0, 0}, {0, 4, 1}, {6, 1, 7601}, OfferDecision::NotNewer},
  };
  for (const Case& c : cases) {
    // Only the two versions are filled in, as these cases are decided without any other field.
    UpdateManifest m;
    m.version = c.offered;
    m.minWindows = c.minWindows;
    EXPECT_EQ(decideOffer(m, c.running, c.windows), c.decision)
        << formatVersion(c.offered) << " on " << formatVersion(c.running);
  }
}

// The folders match regardless of letter case, slash direction and a trailing separator, but a
// parent or a subfolder is not a match. An empty install location means not installed, even when
// the program's folder is empty as well.
TEST(InstallKind, InstalledOnlyInTheRegisteredFolder) {
  struct Case {
    const wchar_t* exeFolder;
    const wchar_t* installLocation;
    bool installed;
  } cases[] = {
      {LR"(C:\Users\李\AppData\Local\Programs\QELT-SWAP)", LR"(C:\Users\李\AppData\Local\Programs\QELT-SWAP)", true},
      {LR"(C:\Users\li\AppData\Local\Programs\QELT-SWAP)", LR"(c:\users\LI\appdata\local\programs\qelt-swap\)", true},
      {LR"(C:\游戏工具\自选)", L"C:/游戏工具/自选/", true},
      {LR"(C:\游戏工具\自选\)", LR"(C:\游戏工具\自选)", true},
      {LR"(C:\Users\li\Downloads\QELT-SWAP-0.4.1)", LR"(C:\Users\li\AppData\Local\Programs\QELT-SWAP)", false},
      {LR"(C:\Programs\QELT-SWAP\sub)", LR"(C:\Programs\QELT-SWAP)", false},
      {LR"(C:\Programs\QELT-SWAP)", LR"(C:\Programs\QELT-SWAP\sub)", false},
      {LR"(C:\Programs\QELT-SWAP)", L"", false},
      {L"", L"", false},
      {LR"(C:\游戏工具\自选)", LR"(C:\游戏工具\自遠)", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(runsFromInstallFolder(c.exeFolder, c.installLocation), c.installed) << c.installLocation;
}

TEST(Installer, NamedByTheVerifiedVersionAndRunSilentlyIntoTheFolder) {
  EXPECT_EQ(installerFileName({0, 4, 2}), L"QELT-SWAP-0.4.2-setup.exe");
  // The program path is quoted because it may hold spaces. The folder after /D= comes last,
  // without quotes despite its spaces, and loses its trailing backslash.
  EXPECT_EQ(installerCommandLine(LR"(C:\Users\李 四\AppData\Local\QeltHeroSwap\updates\QELT-SWAP-0.4.2-setup.exe)",
                                 LR"(C:\Program Files x\QELT-SWAP\)"),
            LR"("C:\Users\李 四\AppData\Local\QeltHeroSwap\updates\QELT-SWAP-0.4.2-setup.exe" /S /UPDATE /D=C:\Program Files x\QELT-SWAP)");
}

TEST(UpdateTexts, SayTheVersionAndTheSize) {
  EXPECT_EQ(updateMenuText({0, 4, 2}), L"更新到 0.4.2…");
  EXPECT_EQ(updateNotice({1, 0, 0}), L"发现新版本 1.0.0 · 菜单 → “更新到 1.0.0…”");
  EXPECT_EQ(updateTrayLine({0, 4, 2}), L"有新版本 0.4.2");
  EXPECT_EQ(downloadNotice({0, 4, 2}, 0, 0), L"正在下载新版本 0.4.2… 0%");
  EXPECT_EQ(downloadNotice({0, 4, 2}, 872413, 1744826), L"正在下载新版本 0.4.2… 50%");
  EXPECT_EQ(downloadNotice({0, 4, 2}, 1744826, 1744826), L"正在下载新版本 0.4.2… 100%");
  // A single byte already shows as 1 KB, never as 0 KB. 1744826 / 1048576 is about 1.66 and rounds
  // to 1.7, and 1048576 is the first size tested that switches to MB.
  EXPECT_EQ(sizeText(1), L"1 KB");
  EXPECT_EQ(sizeText(1744826), L"1.7 MB");
  EXPECT_EQ(sizeText(1048576), L"1.0 MB");
}

}  // namespace
}  // namespace qelt
