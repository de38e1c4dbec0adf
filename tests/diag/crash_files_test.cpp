#include "diag/crash_files.hpp"

#include <gtest/gtest.h>

namespace qelt {
namespace {

using Names = std::vector<std::wstring>;

TEST(CrashFiles, NamesADumpByVersionAndLocalTime) {
  EXPECT_EQ(crashDumpName("0.4.1", {2024, 5, 1, 9, 3, 7, 999}), L"qelt-swap-0.4.1-20240501-090307.dmp");
  EXPECT_EQ(fileTimeStamp({2031, 12, 31, 23, 59, 58, 0}), L"20311231-235958");
}

TEST(CrashFiles, TellsTheTimeOfOurDumpsOnly) {
  struct Case {
    const wchar_t* name;
    const wchar_t* key;
  } cases[] = {
      {L"qelt-swap-0.4.1-20240501-090307.dmp", L"20240501090307"},
      {L"qelt-swap-1.0.0-rc1-20240501-090307.dmp", L"20240501090307"},
      {L"qelt-swap-0.4.1-20240501-090307.txt", L""},
      {L"other-0.4.1-20240501-090307.dmp", L""},
      {L"qelt-swap-0.4.1-2024050-1090307.dmp", L""},
      {L"qelt-swap-0.4.1-2024O501-090307.dmp", L""},
      {L"qelt-swap-20240501-090307.dmp", L""},
      {L"qelt-swap-.dmp", L""},
      {L"reported.txt", L""},
  };
  for (const Case& c : cases) EXPECT_EQ(dumpTimeKey(c.name), c.key) << c.name;
}

TEST(CrashFiles, OrdersDumpsByTimeWhateverTheVersion) {
  const Names names{L"qelt-swap-0.10.0-20240101-000000.dmp", L"notes.txt", L"qelt-swap-0.4.1-20240301-120000.dmp",
                    L"qelt-swap-0.9.0-20240201-000000.dmp"};
  EXPECT_EQ(newestDumps(names), (Names{L"qelt-swap-0.4.1-20240301-120000.dmp", L"qelt-swap-0.9.0-20240201-000000.dmp",
                                       L"qelt-swap-0.10.0-20240101-000000.dmp"}));
}

TEST(CrashFiles, KeepsTheNewestFive) {
  Names names;
  for (int day = 1; day <= 7; ++day) names.push_back(L"qelt-swap-0.4.1-2024010" + std::to_wstring(day) + L"-000000.dmp");
  names.push_back(L"reported.txt");
  EXPECT_EQ(dumpsBeyond(names, kDumpsKept),
            (Names{L"qelt-swap-0.4.1-20240102-000000.dmp", L"qelt-swap-0.4.1-20240101-000000.dmp"}));
  names.resize(5);
  EXPECT_TRUE(dumpsBeyond(names, kDumpsKept).empty());
}

TEST(CrashFiles, ReportsANewDumpOnce) {
  const std::wstring a = L"qelt-swap-0.4.1-20240101-000000.dmp", b = L"qelt-swap-0.4.1-20240102-000000.dmp";
  struct Case {
    const char* what;
    Names names;
    std::wstring reported;
    std::optional<std::wstring> expected;
  } cases[] = {
      {"no dump", {L"reported.txt"}, L"", std::nullopt},
      {"never reported", {a}, L"", a},
      {"the newest reported", {a, b}, b, std::nullopt},
      {"a newer one since", {a, b}, a, b},
      {"the marker names a dump since removed, older", {b}, a, b},
      {"the marker names a newer dump than any left", {a}, b, std::nullopt},
      {"a damaged marker", {a}, L"garbage", a},
  };
  for (const Case& c : cases) EXPECT_EQ(unreportedDump(c.names, c.reported), c.expected) << c.what;
}

}  // namespace
}  // namespace qelt
