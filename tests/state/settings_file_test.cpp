#include "state/settings_file.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qelt {
namespace {

TEST(SettingsFile, ByteOrderMarks) {
  const struct {
    std::string bytes;
    bool mark;
  } cases[] = {
      {"", false},
      {"\xFF", false},
      {"\xFF\xFE", true},
      {std::string("\xFF\xFE[\0", 4), true},
      {"\xFE\xFF", true},
      {"\xEF\xBB\xBF[platform]", true},
      {"\xEF\xBB", false},
      {"[platform]\r\nlogRoot=D:\\game\r\n", false},
      {"\xD3\xCE\xCF\xB7", false},  // 游戏 in code page 936
  };
  for (const auto& c : cases) EXPECT_EQ(startsWithByteOrderMark(c.bytes), c.mark) << c.bytes;
}

// Code page 936 on both sides: Windows' legacy code page in the test prefix, GBK natively.
TEST(SettingsFile, LegacyBytesBecomeUtf16) {
  const struct {
    std::string legacy;
    std::string unicode;
  } cases[] = {
      {"", "\xFF\xFE"},
      {"[a]\r\nk=1\r\n", std::string("\xFF\xFE[\0a\0]\0\r\0\n\0k\0=\0" "1\0\r\0\n\0", 22)},
      {"r=D:\\\xD3\xCE\xCF\xB7", std::string("\xFF\xFEr\0=\0D\0:\0\\\0\x38\x6E\x0F\x62", 16)},
  };
  for (const auto& c : cases) EXPECT_EQ(unicodeSettingsBytes(c.legacy), c.unicode) << c.legacy;
}

}  // namespace
}  // namespace qelt
