// One table of answers for both implementations of the platform calls: this
// runs natively against the POSIX one and under Wine (code page 936) against
// the Win32 one, so the two cannot drift apart unnoticed.
#include "platform/platform.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace qelt::platform {
namespace {

void setEnv(const std::wstring& name, const std::wstring& value) {
#ifdef _WIN32
  ASSERT_EQ(_wputenv_s(name.c_str(), value.c_str()), 0);
#else
  // Names and values of these tests are ASCII or well-formed Chinese.
  auto utf8 = [](const std::wstring& w) {
    std::string s;
    for (wchar_t c : w) {
      auto cp = static_cast<char32_t>(c);
      if (cp < 0x80) {
        s.push_back(static_cast<char>(cp));
      } else {
        s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
      }
    }
    return s;
  };
  ASSERT_EQ(::setenv(utf8(name).c_str(), utf8(value).c_str(), 1), 0);
#endif
}

TEST(Platform, StrictUtf8) {
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
    std::wstring text;
  };
  const std::vector<Case> cases = {
      {"empty", "", true, L""},
      {"ASCII with NUL", std::string("a\0b", 3), true, std::wstring(L"a\0b", 3)},
      {"Chinese", "\xE9\xA3\x8E\xE6\x9A\xB4 \xC2\xB7", true, L"风暴 ·"},
      {"U+FFFF and U+E000", "\xEF\xBF\xBF\xEE\x80\x80", true, L"\xFFFF\xE000"},
      {"beyond the BMP", "\xF0\x9F\x98\x80", true, L"\U0001F600"},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", true, L"\U0010FFFF"},
      {"overlong two bytes", "a\xC0\xAF", false, L""},
      {"overlong three bytes", "\xE0\x80\xAF", false, L""},
      {"overlong four bytes", "\xF0\x80\x80\xAF", false, L""},
      {"encoded surrogate", "\xED\xA0\x80", false, L""},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, L""},
      {"lone continuation", "abc\x80", false, L""},
      {"cut off at the end", "abc\xE9\xA3", false, L""},
      {"cut off before ASCII", "\xE9\xA3z", false, L""},
      {"FF", "\xFF", false, L""},
  };
  for (const Case& c : cases) {
    std::wstring out = L"stale";
    EXPECT_EQ(decodeUtf8Strict(c.bytes, out), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(out, c.text) << c.name;
    }
  }
}

// The system's legacy code page is 936 on a Chinese Windows; the POSIX build
// uses GBK for it.
TEST(Platform, LegacyCodePageRoundTrip) {
  struct Case {
    const char* name;
    std::wstring text;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"empty", L"", ""},
      {"ASCII", L"W3L_2026 corelog.log", "W3L_2026 corelog.log"},
      {"Chinese", L"风暴之子", "\xB7\xE7\xB1\xA9\xD6\xAE\xD7\xD3"},
      {"middle dot and full-width comma", L"对局 · 已选，", "\xB6\xD4\xBE\xD6 \xA1\xA4 \xD2\xD1\xD1\xA1\xA3\xAC"},
      {"euro sign, one byte in code page 936", L"€", "\x80"},
      {"mixed", L"a风b",
       "a\xB7\xE7"
       "b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encodeAnsi(c.text), c.bytes) << c.name;
    EXPECT_EQ(decodeAnsi(c.bytes), c.text) << c.name;
  }
}

TEST(Platform, LegacyCodePageUnmappable) {
  EXPECT_EQ(encodeAnsi(L"a한b"), "a?b");
  EXPECT_EQ(encodeAnsi(L"ˇ한한"), "\xA1\xA6??");
}

// A character beyond the BMP that GBK lacks is one '?' per wchar_t: two from
// a UTF-16 surrogate pair on Windows, one elsewhere.
TEST(Platform, LegacyCodePageBeyondTheBmpKnownDifference) {
#ifdef _WIN32
  EXPECT_EQ(encodeAnsi(L"a\U0001F600b"), "a??b");
#else
  EXPECT_EQ(encodeAnsi(L"a\U0001F600b"), "a?b");
#endif
}

// Bytes that are not GBK: the two implementations answer differently (the
// system's conversion reads a lead byte and the byte after it as one
// character and maps FF into the private use area; iconv gives U+FFFD per
// byte). Held here so that a change on either side is seen.
TEST(Platform, LegacyCodePageInvalidBytesKnownDifference) {
  struct Case {
    const char* name;
    std::string bytes;
    std::wstring win32;
    std::wstring posix;
  };
  const std::vector<Case> cases = {
      {"lead byte at the end", "ab\x81", L"ab?", L"ab\xFFFD"},
      {"lead byte before ASCII", "\x81 z", L"?z", L"\xFFFD z"},
      {"FF",
       "a\xFF"
       "b",
       L"a\xF8F5"
       "b",
       L"a\xFFFD"
       "b"},
  };
  for (const Case& c : cases) {
#ifdef _WIN32
    EXPECT_EQ(decodeAnsi(c.bytes), c.win32) << c.name;
#else
    EXPECT_EQ(decodeAnsi(c.bytes), c.posix) << c.name;
#endif
  }
}

TEST(Platform, ExpandEnvironment) {
  setEnv(L"QELT_T_HOME", L"C:\\游戏");
  setEnv(L"QELT_T_X", L"x");
  struct Case {
    const char* name;
    std::wstring text;
    std::wstring expanded;
  };
  const std::vector<Case> cases = {
      {"no reference", L"C:\\Games\\11", L"C:\\Games\\11"},
      {"one reference", L"%QELT_T_HOME%\\log", L"C:\\游戏\\log"},
      {"two references, adjacent", L"%QELT_T_X%%QELT_T_X%", L"xx"},
      {"text around references", L"a%QELT_T_X%b%QELT_T_HOME%c", L"axbC:\\游戏c"},
      {"unknown name stays", L"a%QELT_T_UNKNOWN%b", L"a%QELT_T_UNKNOWN%b"},
      {"a lone %", L"50%", L"50%"},
      {"unknown name then a reference", L"%QELT_T_UNKNOWN%%QELT_T_X%", L"%QELT_T_UNKNOWN%x"},
      {"empty name", L"%%", L"%%"},
      {"unclosed reference", L"%QELT_T_X", L"%QELT_T_X"},
      {"empty text", L"", L""},
  };
  for (const Case& c : cases) {
    std::wstring out = L"stale";
    ASSERT_TRUE(expandEnvironment(c.text, 4096, out)) << c.name;
    EXPECT_EQ(out, c.expanded) << c.name;
  }
}

// After a name that is not defined, the POSIX implementation lets the
// closing % open the next reference; the system's call skips the whole
// %name% and goes on after it. Held here so that a change on either side is seen.
TEST(Platform, ExpandEnvironmentUnknownNameKnownDifference) {
  setEnv(L"QELT_T_X", L"x");
  struct Case {
    const char* name;
    std::wstring text;
    std::wstring win32;
    std::wstring posix;
  };
  const std::vector<Case> cases = {
      {"a lone % before a reference", L"5% %QELT_T_X%", L"5% %QELT_T_X%", L"5% x"},
      {"empty name then a reference", L"%%QELT_T_X%", L"%%QELT_T_X%", L"%x"},
      {"unknown name then a name", L"%QELT_T_UNKNOWN%QELT_T_X%", L"%QELT_T_UNKNOWN%QELT_T_X%", L"%QELT_T_UNKNOWNx"},
  };
  for (const Case& c : cases) {
    std::wstring out;
    ASSERT_TRUE(expandEnvironment(c.text, 4096, out)) << c.name;
#ifdef _WIN32
    EXPECT_EQ(out, c.win32) << c.name;
#else
    EXPECT_EQ(out, c.posix) << c.name;
#endif
  }
}

// maxUnits counts the terminator; on failure the output is left alone.
TEST(Platform, ExpandEnvironmentLimits) {
  setEnv(L"QELT_T_LONG", std::wstring(4000, L'v'));
  setEnv(L"QELT_T_X", L"x");
  struct Case {
    const char* name;
    std::wstring text;
    size_t maxUnits;
    size_t length;  // of the result, when it fits
    bool fits;
  };
  const std::vector<Case> cases = {
      {"exactly fits", L"a%QELT_T_X%", 3, 2, true},
      {"one unit short", L"a%QELT_T_X%", 2, 0, false},
      {"no room for the terminator of empty text", L"", 0, 0, false},
      {"empty text", L"", 1, 0, true},
      {"a long value", L"%QELT_T_LONG%", 4001, 4000, true},
      {"a long value, one short", L"%QELT_T_LONG%", 4000, 0, false},
      {"a long result", std::wstring(L"%QELT_T_LONG%") + L"%QELT_T_LONG%%QELT_T_LONG%%QELT_T_LONG%", 16001, 16000,
       true},
      {"unexpanded text longer than the limit", std::wstring(300, L'%') + L"QELT_T_X", 260, 0, false},
  };
  for (const Case& c : cases) {
    std::wstring out = L"stale";
    EXPECT_EQ(expandEnvironment(c.text, c.maxUnits, out), c.fits) << c.name;
    if (c.fits) {
      EXPECT_EQ(out.size(), c.length) << c.name;
    } else {
      EXPECT_EQ(out, L"stale") << c.name;
    }
  }
}

// Two handles append to one file, as two running copies of the program would
// append to one log; the file can be renamed while it is open.
TEST(Platform, AppendFileAppendsThroughEveryHandle) {
  test::TempDir dir;
  const std::wstring path = dir.wide() + L"/追加.log";
  AppendFile a, b;
  ASSERT_TRUE(a.open(path));
  ASSERT_TRUE(b.open(path));
  EXPECT_TRUE(a.write("one\n"));
  EXPECT_TRUE(b.write("two\n"));
  EXPECT_TRUE(a.write("three\n"));
  EXPECT_EQ(a.size(), 14);
  std::error_code ec;
  std::filesystem::rename(dir.sub(L"追加.log"), dir.sub(L"追加.1.log"), ec);
  EXPECT_FALSE(ec) << "renamed while open: " << ec.message();
  a.close();
  EXPECT_FALSE(a.write("closed"));
  b.close();
  std::string bytes;
  ASSERT_TRUE(readWholeFile(dir.wide() + L"/追加.1.log", 64, 1000, bytes));
  EXPECT_EQ(bytes, "one\ntwo\nthree\n");
  ASSERT_TRUE(a.open(path));
  EXPECT_EQ(a.size(), 0) << "open makes a missing file";
}

TEST(Platform, WriteWholeFileReplacesOrLeavesNothing) {
  test::TempDir dir;
  const std::wstring path = dir.wide() + L"/诊断.zip";
  ASSERT_TRUE(writeWholeFile(path, "first version, longer"));
  ASSERT_TRUE(writeWholeFile(path, "second"));
  std::string bytes;
  ASSERT_TRUE(readWholeFile(path, 64, 1000, bytes));
  EXPECT_EQ(bytes, "second");
  EXPECT_FALSE(writeWholeFile(dir.wide() + L"/missing/folder.zip", "x"));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names.size(), 1u) << "no temporary file is left";
}

TEST(Platform, LocalTimeIsADate) {
  const LocalTime t = localTimeNow();
  EXPECT_GE(t.year, 2020);
  EXPECT_TRUE(t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31);
  EXPECT_TRUE(t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 && t.second <= 60);
  EXPECT_TRUE(t.millisecond >= 0 && t.millisecond <= 999);
}

}  // namespace
}  // namespace qelt::platform
