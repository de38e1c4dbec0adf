// room/serviceUrl of the settings file: the Windows build reads it with the
// private-profile functions, the others with profileValue; both must agree.
#include "room/service_url.hpp"

#include <gtest/gtest.h>

#include "common/text.hpp"
#include "support/temp_dir.hpp"

namespace qelt {
namespace {

// Section and key are matched without regard to case, quotes around the value are dropped, and an
// empty value counts like a missing key.
TEST(ReadServiceUrl, SettingsKeyOrBuiltInDefault) {
  struct Case {
    const char* name;
    const char* file;  // nullptr: no file at all
    const wchar_t* expected;
  } cases[] = {
      {"no file", nullptr, kDefaultServiceUrl},
      {"empty file", "", kDefaultServiceUrl},
      {"the key", "[room]\r\nserviceUrl=https://rooms.test:8443/api\r\n", L"https://rooms.test:8443/api"},
      {"names in other case, blanks around", "[ ROOM ]\nSERVICEURL  =  http://127.0.0.1:9/api  \n",
       L"http://127.0.0.1:9/api"},
      {"quoted", "[room]\nserviceUrl=\"https://q.test/api\"\n", L"https://q.test/api"},
      {"other sections and keys first",
       "[display]\nserviceUrl=https://wrong.test/api\n[room]\nother=1\nserviceUrl=https://right.test/api\n",
       L"https://right.test/api"},
      {"first of two wins", "[room]\nserviceUrl=https://one.test/api\nserviceUrl=https://two.test/api\n",
       L"https://one.test/api"},
      {"empty value", "[room]\nserviceUrl=\n", kDefaultServiceUrl},
      {"key outside its section", "serviceUrl=https://x.test/api\n[room]\n", kDefaultServiceUrl},
      {"no line end at the end", "[room]\nserviceUrl=https://tail.test/api", L"https://tail.test/api"},
  };
  test::TempDir dir;
  int n = 0;
  for (const Case& c : cases) {
    // A new file name for each row keeps a row from reading what another one wrote.
    std::filesystem::path file = dir.path() / ("settings" + std::to_string(n++) + ".ini");
    // A null pointer leaves the file missing, while an empty string creates one with no content.
    if (c.file) test::writeBytes(file, c.file);
    EXPECT_EQ(readServiceUrl(platform::fromPath(file)), c.expected) << c.name;
  }
  EXPECT_EQ(readServiceUrl(L""), kDefaultServiceUrl);
}

TEST(ReadServiceUrl, DefaultIsHttpsToTheApiPath) {
  std::wstring url = kDefaultServiceUrl;
  // rfind() with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(url.rfind(L"https://", 0), 0u);
  EXPECT_EQ(url.substr(url.size() - 4), L"/api");
}

TEST(ProfileValue, Utf16FilesWithTheirMark) {
  std::string bytes = "\xFF\xFE";
  // ASCII becomes UTF-16 little endian by adding a zero byte after each character, in the order
  // the mark FF FE announces.
  for (char c : std::string("[room]\r\nserviceUrl=https://wide.test/api\r\n")) bytes += {c, '\0'};
  std::wstring value;
  ASSERT_TRUE(profileValue(bytes, L"room", L"serviceUrl", value));
  EXPECT_EQ(value, L"https://wide.test/api");
  // The UTF-8 mark has to be skipped, or the section header would not stand at the start of its
  // line.
  EXPECT_TRUE(profileValue("\xEF\xBB\xBF[room]\nserviceUrl=x\n", L"room", L"serviceUrl", value));
  EXPECT_EQ(value, L"x");
  // A header without its closing bracket opens no section, so the key below it belongs to none.
  EXPECT_FALSE(profileValue("[room\nserviceUrl=x\n", L"room", L"serviceUrl", value));
  // Only half a UTF-16 unit follows the mark; the answer is a plain not found.
  EXPECT_FALSE(profileValue("\xFF\xFE\x5B", L"room", L"serviceUrl", value));
}

}  // namespace
}  // namespace qelt
