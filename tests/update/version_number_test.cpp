/*
 * Tests that version text is read strictly, with one accepted spelling per version, and that
 * versions order by their numeric parts.
 */
#include "update/version_number.hpp"

#include <gtest/gtest.h>

namespace qelt {
namespace {

TEST(VersionNumber, ParsesOneSpellingOnly) {
  struct Case {
    const char* text;
    // The allowed count of parts is the caller's choice: "6.1" is 6.1.0 where two are enough and
    // refused where three are required. A part may be at most 65535 and has no leading zero, while
    // a plain 0 is fine.
    int minParts, maxParts;
    bool ok;
    VersionNumber v;
  } cases[] = {
      {"0.4.1", 3, 3, true, {0, 4, 1}},
      {"10.0.19045", 3, 3, true, {10, 0, 19045}},
      {"65535.65535.65535", 3, 3, true, {65535, 65535, 65535}},
      {"6.1", 2, 3, true, {6, 1, 0}},
      {"6.1", 3, 3, false, {}},
      {"1.2.3.4", 2, 3, false, {}},
      {"65536.0.0", 3, 3, false, {}},
      {"123456.0.0", 3, 3, false, {}},
      {"0.04.1", 3, 3, false, {}},
      {"00.4.1", 3, 3, false, {}},
      {"0.4.", 3, 3, false, {}},
      {".4.1", 3, 3, false, {}},
      {"0..1", 3, 3, false, {}},
      {"0.4.1 ", 3, 3, false, {}},
      {" 0.4.1", 3, 3, false, {}},
      {"+0.4.1", 3, 3, false, {}},
      {"0.4.1-beta", 3, 3, false, {}},
      {"", 2, 3, false, {}},
      {"v1.2.3", 3, 3, false, {}},
  };
  for (const Case& c : cases) {
    const std::optional<VersionNumber> v = parseVersionNumber(c.text, c.minParts, c.maxParts);
    ASSERT_EQ(v.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*v, c.v) << c.text;
    }
  }
}

TEST(VersionNumber, ComparesPartByPart) {
  // As text "0.4.10" would sort before "0.4.2" and "0.10.0" before "0.4.1"; these values show that
  // numbers are compared.
  const VersionNumber a{0, 4, 1}, b{0, 4, 10}, c{0, 10, 0}, d{1, 0, 0};
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_LT(c, d);
  EXPECT_EQ(a, (VersionNumber{0, 4, 1}));
  EXPECT_EQ(formatVersion(b), "0.4.10");
}

}  // namespace
}  // namespace qelt
