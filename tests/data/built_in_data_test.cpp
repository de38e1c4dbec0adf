// The committed data as the program embeds it: the tables agree with the catalog blob, the voice
// tables with the voice blob, and every picture has the form the program expects.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "data/embedded.hpp"
#include "recognition/hero_catalog.hpp"

namespace qelt {
namespace {

uint32_t u32At(std::span<const unsigned char> bytes, size_t at) {
  return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (uint32_t{bytes[at + 3]} << 24);
}
uint32_t u32Be(std::span<const unsigned char> bytes, size_t at) {
  return (uint32_t{bytes[at]} << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3];
}

struct BlobEntry {
  std::string key;
  std::string name;
  std::span<const unsigned char> image;
  bool anchor;
};

// The catalog blob's records, walked independently of the loader (which needs a PNG decoder).
std::vector<BlobEntry> catalogEntries() {
  const auto blob = data::heroCatalogBlob();
  std::vector<BlobEntry> entries;
  if (blob.size() < 8 || std::memcmp(blob.data(), "ZQR1", 4) != 0) return entries;
  size_t at = 8;
  for (uint32_t i = 0, n = u32At(blob, 4); i < n; ++i) {
    const uint32_t k = u32At(blob, at), nm = u32At(blob, at + 4), a = u32At(blob, at + 8), img = u32At(blob, at + 12);
    const bool anchor = u32At(blob, at + 16) != 0;
    at += 20;
    BlobEntry e{std::string(reinterpret_cast<const char*>(blob.data()) + at, k),
                std::string(reinterpret_cast<const char*>(blob.data()) + at + k, nm), blob.subspan(at + k + nm + a, img),
                anchor};
    at += k + nm + a + img;
    entries.push_back(e);
  }
  EXPECT_EQ(at, blob.size());
  return entries;
}

bool isUnitCode(const std::wstring& code) {
  if (code.size() != 4) return false;
  for (wchar_t c : code)
    if (!((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'))) return false;
  return true;
}

const std::map<std::wstring, std::wstring> kMeleeHeroes = {
    {L"Hpal", L"圣骑士"},   {L"Hamg", L"大法师"},     {L"Hmkg", L"山丘之王"},   {L"Hblm", L"血魔法师"},
    {L"Obla", L"剑圣"},     {L"Ofar", L"先知"},       {L"Otch", L"牛头人酋长"}, {L"Oshd", L"暗影猎手"},
    {L"Udea", L"死亡骑士"}, {L"Ulic", L"巫妖"},       {L"Udre", L"恐惧魔王"},   {L"Ucrl", L"地穴领主"},
    {L"Ekee", L"丛林守护者"}, {L"Emoo", L"月之女祭司"}, {L"Edem", L"恶魔猎手"},   {L"Ewar", L"守望者"},
    {L"Nngs", L"娜迦海巫"}, {L"Nbrn", L"黑暗游侠"},   {L"Npbm", L"熊猫酒仙"},   {L"Nbst", L"兽王"},
    {L"Nplh", L"深渊魔王"}, {L"Ntin", L"地精修补匠"}, {L"Nfir", L"火焰领主"},   {L"Nalc", L"地精炼金术士"},
};

TEST(BuiltInData, CatalogBlobHoldsEveryHeroAndBothButtons) {
  const auto entries = catalogEntries();
  std::set<std::string> keys;
  for (const auto& e : entries) {
    EXPECT_TRUE(keys.insert(e.key).second) << "duplicate key " << e.key;
    // A 64 x 64 PNG: signature, then IHDR with the size.
    ASSERT_GE(e.image.size(), 24u) << e.key;
    EXPECT_EQ(std::memcmp(e.image.data(), "\x89PNG\r\n\x1a\n", 8), 0) << e.key;
    EXPECT_EQ(u32Be(e.image, 16), 64u) << e.key;
    EXPECT_EQ(u32Be(e.image, 20), 64u) << e.key;
    EXPECT_EQ(e.anchor, e.key.rfind("anchor_", 0) == 0) << e.key;
  }
  for (const auto& [code, name] : kMeleeHeroes) {
    EXPECT_TRUE(keys.count(encodeUtf8(code))) << encodeUtf8(code);
  }
  EXPECT_TRUE(keys.count("anchor_reroll"));
  EXPECT_TRUE(keys.count("anchor_skin"));
}

TEST(BuiltInData, TablesAgreeWithTheCatalog) {
  std::set<std::wstring> heroKeys;
  for (const auto& e : catalogEntries())
    if (!e.anchor) heroKeys.insert(decodeUtf8(e.key));

  std::set<std::wstring> mapped;
  for (const auto& row : heroPortraitMap()) {
    EXPECT_TRUE(isUnitCode(row.code)) << encodeUtf8(row.code);
    EXPECT_TRUE(mapped.insert(row.code).second) << "twice: " << encodeUtf8(row.code);
    EXPECT_TRUE(heroKeys.count(row.value)) << encodeUtf8(row.code) << " -> " << encodeUtf8(row.value);
  }
  for (const auto& key : heroKeys) EXPECT_TRUE(mapped.count(key)) << "hero without its own row: " << encodeUtf8(key);
  EXPECT_GT(mapped.size(), heroKeys.size());  // variant codes beyond the heroes' own

  std::set<std::wstring> named;
  for (const auto& row : heroNameTable()) {
    EXPECT_TRUE(isUnitCode(row.code)) << encodeUtf8(row.code);
    EXPECT_TRUE(named.insert(row.code).second) << "twice: " << encodeUtf8(row.code);
    EXPECT_FALSE(row.value.empty()) << encodeUtf8(row.code);
  }
  for (const auto& code : mapped) EXPECT_TRUE(named.count(code)) << "no name: " << encodeUtf8(code);
  for (const auto& [code, name] : kMeleeHeroes) EXPECT_EQ(heroNameFor(code).value_or(L"none"), name);
}

TEST(BuiltInData, VoiceClipsAndTheirTables) {
  const auto blob = data::heroVoiceBlob();
  const auto table = data::voiceClipTable();
  const auto map = data::heroVoiceMap();
  ASSERT_EQ(table.size() % 12, 0u);
  ASSERT_EQ(map.size() % 8, 0u);
  const size_t clips = table.size() / 12;
  ASSERT_GT(clips, 0u);
  size_t expectedOffset = 0;
  for (size_t i = 0; i < clips; ++i) {
    const uint32_t offset = u32At(table, i * 12), length = u32At(table, i * 12 + 4), ms = u32At(table, i * 12 + 8);
    EXPECT_EQ(offset, expectedOffset) << "clip " << i << " does not follow the previous one";
    ASSERT_LE(uint64_t{offset} + length, blob.size()) << i;
    expectedOffset = offset + length;
    const auto wav = blob.subspan(offset, length);
    ASSERT_GE(wav.size(), 44u) << i;
    EXPECT_EQ(std::memcmp(wav.data(), "RIFF", 4), 0) << i;
    EXPECT_EQ(u32At(wav, 4) + 8, length) << i;
    EXPECT_EQ(std::memcmp(wav.data() + 8, "WAVEfmt ", 8), 0) << i;
    EXPECT_EQ(u32At(wav, 20) & 0xFFFF, 1u) << "PCM " << i;
    EXPECT_EQ(u32At(wav, 20) >> 16, 1u) << "mono " << i;
    EXPECT_EQ(u32At(wav, 24), 22050u) << i;
    EXPECT_EQ(u32At(wav, 32) >> 16, 16u) << "bits " << i;
    EXPECT_EQ(std::memcmp(wav.data() + 36, "data", 4), 0) << i;
    const uint32_t samples = u32At(wav, 40) / 2;
    EXPECT_EQ(u32At(wav, 40) + 44, length) << i;
    EXPECT_EQ(ms, uint64_t{samples} * 1000 / 22050 + 180) << i;
    EXPECT_GT(samples, 22050u / 4) << "a name takes more than a quarter second to say, clip " << i;
  }
  EXPECT_EQ(expectedOffset, blob.size());

  std::set<uint32_t> codes;
  std::set<int32_t> used;
  for (size_t at = 0; at < map.size(); at += 8) {
    const uint32_t code = u32At(map, at);
    const auto clip = static_cast<int32_t>(u32At(map, at + 4));
    EXPECT_TRUE(codes.insert(code).second) << std::hex << code;
    EXPECT_TRUE(heroIdText(code).has_value()) << std::hex << code;
    EXPECT_GE(clip, 0);
    EXPECT_LT(clip, static_cast<int32_t>(clips));
    used.insert(clip);
  }
  EXPECT_EQ(used.size(), clips) << "every clip is someone's voice";
  for (const auto& [code, name] : kMeleeHeroes) {
    uint32_t packed = 0;
    for (wchar_t c : code) packed = packed << 8 | static_cast<uint32_t>(c);
    EXPECT_TRUE(codes.count(packed)) << encodeUtf8(code);
  }
}

TEST(BuiltInData, PanelLogoIsAnRgbaPng) {
  const auto png = data::panelLogoPng();
  ASSERT_GE(png.size(), 26u);
  EXPECT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0);
  EXPECT_EQ(u32Be(png, 16), 475u);
  EXPECT_EQ(u32Be(png, 20), 190u);
  EXPECT_EQ(png[25], 6) << "colour type RGBA";
}

}  // namespace
}  // namespace qelt
