// The tools' JSON line: the exact bytes other programs and tests read.
#include "common/json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace qelt {
namespace {

TEST(JsonLine, WritesTheToolsFormat) {
  struct Case {
    const char* name;
    Json value;
    std::string text;
  };
  // Some literals are split because a hex escape takes in every hex digit after it: without the
  // break, the b after \xFF would become part of the escape. Each byte that is not UTF-8 turns
  // into its own U+FFFD, so C0 AF gives two, while DEL passes unescaped.
  const std::vector<Case> cases = {
      {"escapes", "a\"b\\c/\b\f\n\r\t\x01\x1F\x7F",
       R"("a\"b\\c/\b\f\n\r\t\u0001\u001f)"
       "\x7F\""},
      {"UTF-8 as it is", "风暴之子 \xF0\x9F\x98\x80", "\"风暴之子 \xF0\x9F\x98\x80\""},
      {"wide text as UTF-8", std::wstring(L"甲 A\U0001F600\n"), "\"甲 A\xF0\x9F\x98\x80\\n\""},
      {"a lone surrogate in wide text", std::wstring(1, static_cast<wchar_t>(0xD800)), "\"\xEF\xBF\xBD\""},
      {"bytes that are not UTF-8",
       "a\xFF"
       "b\xC0\xAF",
       "\"a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"largest user id", std::numeric_limits<uint64_t>::max(), "18446744073709551615"},
      {"smallest 64-bit integer", std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
      {"negative slot", int32_t{-1}, "-1"},
      {"literals", Json::array({true, false, nullptr}), "[true,false,null]"},
      {"empty containers", Json::array({Json::object(), Json::array(), ""}), "[{},[],\"\"]"},
  };
  for (const Case& c : cases) EXPECT_EQ(jsonLine(c.value), c.text) << c.name;
}

// Readers rely on the order of insertion, at every level. A sorted container would put alpha
// before zeta and a before b.
TEST(JsonLine, KeepsKeysInTheOrderWritten) {
  Json o;
  o["zeta"] = 1;
  o["alpha"] = Json::object();
  o["alpha"]["b"] = 2;
  o["alpha"]["a"] = 3;
  o["mid"] = "x";
  EXPECT_EQ(jsonLine(o), R"({"zeta":1,"alpha":{"b":2,"a":3},"mid":"x"})");
}

TEST(JsonLine, ReadsWideTextBack) {
  const Json parsed = Json::parse(R"({"name":"甲\u0041\ud83d\ude00"})");
  EXPECT_EQ(parsed["name"].get<std::wstring>(), L"甲A\U0001F600");
}

}  // namespace
}  // namespace qelt
