/*
 * Checks how the hero catalog is read from a block of bytes and how heroes are looked up in it.
 * Blobs are built in memory, and each entry's picture has its own width, so a lookup is verified
 * by the width it returns. Loading comes first: broken structure must throw, while a picture that
 * does not decode only drops its entry. The later tests go through the built-in maps from hero
 * codes to portraits and names, and through the parser for such tables.
 */
#include "recognition/hero_catalog.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "catalog_blobs.hpp"
#include "common/text.hpp"
#include "pictures.hpp"

namespace qelt {
namespace {

using test::CatalogRecord;
using test::catalogBlob;
using test::catalogHeader;
using test::catalogRecord;

// Every record gets a small picture of its own size, so tests can tell the entries apart.
std::string picture(int32_t width) { return test::bmpFile(test::flatPicture(width, 2, 0xFF336699u)); }

HeroCatalog load(const std::string& blob) {
  const auto* first = reinterpret_cast<const unsigned char*>(blob.data());
  return loadHeroCatalog(first, first + blob.size());
}

// Catches std::runtime_error only, so a huge count or length that ended in another exception, such
// as a failed allocation, would fail the test. A successful load returns a text that matches no
// expected message.
std::string failureOf(const std::string& blob) {
  try {
    load(blob);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "loaded";
}

std::vector<std::wstring> keysOf(const HeroCatalog& catalog) {
  std::vector<std::wstring> keys;
  for (const auto& e : catalog) keys.push_back(e.key);
  return keys;
}

TEST(LoadHeroCatalog, Failures) {
  const std::string good = catalogRecord({"Hpal", "圣骑士", "Paladin", picture(3)});
  std::string hugeKey = good;
  // A record begins with the lengths of key, name and alias, four bytes each at offsets 0, 4 and
  // 8. Each of these three copies spoils one of them so that it points past the end.
  hugeKey.replace(0, 4, "\xFF\xFF\xFF\xFF");
  std::string nameTooLong = good;
  nameTooLong[4] = '\x7F';
  std::string aliasTooLong = good;
  aliasTooLong[8] = '\x7F';
  const struct {
    const char* name;
    // Blobs with zero bytes inside need an explicit length, as a C string would end at the first
    // one.
    std::string blob;
    const char* message;
  } cases[] = {
      {"no bytes", "", "invalid catalog"},
      {"seven bytes", std::string("ZQR1\0\0\0", 7), "invalid catalog"},
      {"wrong magic", catalogHeader(1, "ZQR2") + good, "invalid catalog"},
      {"magic in the wrong case", catalogHeader(1, "zqr1") + good, "invalid catalog"},
      {"count 0", catalogHeader(0), "empty catalog"},
      {"count 0 with a record after it", catalogHeader(0) + good, "empty catalog"},
      {"count 1, no record", catalogHeader(1), "catalog bounds"},
      {"count 2, one record", catalogHeader(2) + good, "catalog bounds"},
      {"count 0xFFFFFFFF, one record", catalogHeader(0xFFFFFFFFu) + good, "catalog bounds"},
      {"record cut in its length fields", catalogHeader(1) + good.substr(0, 13), "catalog bounds"},
      {"key length past the end", catalogHeader(1) + hugeKey, "catalog bounds"},
      {"name length past the end", catalogHeader(1) + nameTooLong, "catalog bounds"},
      {"alias length past the end", catalogHeader(1) + aliasTooLong, "catalog bounds"},
      {"image cut short", catalogHeader(1) + good.substr(0, good.size() - 1), "catalog PNG bounds"},
      {"second image cut short", catalogHeader(2) + good + good.substr(0, good.size() - 9), "catalog PNG bounds"},
      {"no image decodes", catalogBlob({{"a", "", "", "not a picture"}, {"b", "", "", ""}}), "empty catalog"},
  };
  for (const auto& c : cases) EXPECT_EQ(failureOf(c.blob), c.message) << c.name;
}

TEST(LoadHeroCatalog, EntriesInBlobOrder) {
  // Seven records give six entries, because the corrupt picture is left out. The count in the
  // header ends the reading, so the bytes after the last record are ignored. Broken UTF-8 does not
  // drop an entry: in the last key the lone lead byte becomes U+FFFD and the bracket after it is
  // kept.
  const HeroCatalog catalog = load(catalogBlob({
      {"Hpal", "圣骑士", "Paladin / 圣骑", picture(3)},
      {"Hamg", "大法师", "", "a corrupt picture"},
      {"Ulic", "\xFF\xFE not UTF-8", "", picture(5)},
      {"", "", "", picture(6)},
      {"Hpal", "second Hpal", "", picture(7)},
      {"anchor_reroll", "重选英雄", "", picture(8), 1},
      {"\xC3(\xE5\x9C\xA3", "", "", picture(9)},
  }) + "trailing bytes that are no record");
  EXPECT_EQ(keysOf(catalog), (std::vector<std::wstring>{L"Hpal", L"Ulic", L"", L"Hpal", L"anchor_reroll",
                                                         L"\uFFFD(\u5723"}));
  for (const auto& e : catalog) EXPECT_TRUE(isValid(e.portrait));

  // Keys match exactly, including case and length. Of the two Hpal entries the first is found, so
  // the width is 3 and not 7; Hamg was dropped while loading.
  const struct {
    std::wstring key;
    int32_t width;  // 0: not found
  } lookups[] = {{L"Hpal", 3}, {L"Ulic", 5}, {L"", 6}, {L"anchor_reroll", 8}, {L"Hamg", 0}, {L"hpal", 0},
                 {L"Hpa", 0},  {L"Hpal ", 0}, {L"anchor_skin", 0}};
  for (const auto& l : lookups) {
    const HeroEntry* e = findEntry(catalog, l.key);
    EXPECT_EQ(e ? e->portrait.width : 0, l.width) << encodeUtf8(l.key);
  }
}

// Puts the first character in the highest byte, so "H0a9" gives 0x48306139. The casts through
// unsigned char keep a negative char from filling the upper bits.
uint32_t pack(const char (&code)[5]) {
  return static_cast<uint32_t>(static_cast<unsigned char>(code[0])) << 24 |
         static_cast<uint32_t>(static_cast<unsigned char>(code[1])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(code[2])) << 8 | static_cast<unsigned char>(code[3]);
}

TEST(HeroIdText, OnlyFourAsciiLettersOrDigits) {
  const struct {
    uint32_t id;
    const wchar_t* text;  // null: none
  } cases[] = {
      {pack("H0a9"), L"H0a9"}, {pack("Hpal"), L"Hpal"}, {pack("0000"), L"0000"}, {pack("zZ9A"), L"zZ9A"},
      {pack("H a9"), nullptr}, {pack("Hpa-"), nullptr}, {0xC1706C61u, nullptr}, {0x48706CE1u, nullptr},
      {0, nullptr},            {0x7F7F7F7Fu, nullptr},  {pack("Hp_l"), nullptr}, {0xFFFFFFFFu, nullptr},
  };
  for (const auto& c : cases) {
    auto text = heroIdText(c.id);
    EXPECT_EQ(text.has_value(), c.text != nullptr) << std::hex << c.id;
    if (text && c.text) {
      EXPECT_EQ(*text, c.text);
    }
  }
}

TEST(CatalogPortraitFor, ThroughTheBuiltInMap) {
  // The lookup goes through the map and not straight to the keys: Harf leads to Hpal's picture,
  // while anchor_skin finds nothing although the catalog has an entry of that name.
  const HeroCatalog catalog = load(catalogBlob({
      {"Ulic", "", "", picture(4)},
      {"Hpal", "", "", picture(3)},
      {"anchor_skin", "", "", picture(9), 1},
  }));
  const struct {
    const wchar_t* code;
    int32_t width;  // 0: none
  } cases[] = {
      {L"Hpal", 3},  // a hero's own code
      {L"Harf", 3},  // a variant of it
      {L"Uktl", 4},
      {L"Ulic", 4},
      {L"Hamg", 0},         // mapped, but this catalog has no such entry
      {L"Naka", 0},         // a name, no portrait row
      {L"anchor_skin", 0},  // buttons have no row
      {L"hpal", 0},
      {L"", 0},
  };
  for (const auto& c : cases) {
    const PixelBuffer* p = catalogPortraitFor(catalog, c.code);
    EXPECT_EQ(p ? p->width : 0, c.width) << encodeUtf8(c.code);
  }
}

// The code must match a row exactly, so a code with the table's own separator after it finds
// nothing.
TEST(HeroNameFor, BuiltInNames) {
  const struct {
    const wchar_t* code;
    const wchar_t* name;  // null: none
  } cases[] = {
      {L"Hpal", L"圣骑士"}, {L"Nalc", L"地精炼金术士"}, {L"Hart", L"阿尔萨斯"},
      {L"Naka", L"阿卡玛"}, {L"hpal", nullptr},         {L"Zzzz", nullptr},
      {L"", nullptr},       {L"Hpal\t", nullptr},
  };
  for (const auto& c : cases) {
    auto name = heroNameFor(c.code);
    EXPECT_EQ(name.has_value(), c.name != nullptr) << encodeUtf8(c.code);
    if (name && c.name) {
      EXPECT_EQ(*name, c.name);
    }
  }
}

TEST(ParseHeroTable, LinesWithATab) {
  // Holds the edge cases in one text: a CR before the line end, a line without a tab, a blank
  // line, an empty value, and a last line with two tabs and no line end.
  const std::string text = "Hpal\t圣骑士\r\nno tab here\n\nHamg\t\nAbcd\tx\ty";
  auto rows = parseHeroTable({reinterpret_cast<const unsigned char*>(text.data()), text.size()});
  // Stops here on a wrong count, since the rows are indexed next.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].code, L"Hpal");
  EXPECT_EQ(rows[0].value, L"圣骑士");
  EXPECT_EQ(rows[1].code, L"Hamg");
  // An empty value still makes a row; only lines without a tab are skipped.
  EXPECT_EQ(rows[1].value, L"");
  // The line is split at its first tab, and later tabs belong to the value.
  EXPECT_EQ(rows[2].value, L"x\ty");
}

}  // namespace
}  // namespace qelt
