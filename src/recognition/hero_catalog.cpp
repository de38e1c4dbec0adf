/*
 * Loads hero portraits from a binary blob and hero tables from tab-separated text, and answers
 * lookups on them. A malformed blob throws, while a lookup that finds nothing returns null or an
 * empty optional. catalogPortraitFor joins the two sources: the portrait table turns a unit code
 * into a key, and findEntry looks that key up in the catalog. The tables are parsed on first use
 * and kept for the rest of the run.
 */
#include "recognition/hero_catalog.hpp"

#include <stdexcept>
#include <string>

#include "common/text.hpp"
#include "data/embedded.hpp"
#include "recognition/images.hpp"

namespace qelt {

namespace {

// Reads the blob front to back; every read first checks what is left, so a length field can never
// move the cursor past the end, whatever its value.
struct Cursor {
  const unsigned char* at;
  const unsigned char* end;

  size_t left() const { return static_cast<size_t>(end - at); }
  uint32_t u32() {
    if (left() < 4) throw std::runtime_error("catalog bounds");
    // The top byte is widened to unsigned first, because shifting it as an int could reach the
    // sign bit.
    uint32_t v = at[0] | (at[1] << 8) | (at[2] << 16) | (uint32_t{at[3]} << 24);
    at += 4;
    return v;
  }
  // The view points into the blob without copying, so it must not outlive it.
  std::string_view text(uint32_t length) {
    if (left() < length) throw std::runtime_error("catalog bounds");
    std::string_view v(reinterpret_cast<const char*>(at), length);
    at += length;
    return v;
  }
};

constexpr uint32_t kCatalogMagic = 0x3152515A;  // "ZQR1" read as a little-endian u32

bool isAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

HeroCatalog loadHeroCatalog(const unsigned char* first, const unsigned char* last) {
  if (first == nullptr || last < first || last - first < 8) throw std::runtime_error("invalid catalog");
  Cursor cursor{first, last};
  if (cursor.u32() != kCatalogMagic) throw std::runtime_error("invalid catalog");
  const uint32_t count = cursor.u32();
  HeroCatalog catalog;
  // The count needs no limit of its own: each entry takes at least 20 bytes, so an excessive one
  // runs into a bounds error.
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t keyLength = cursor.u32();
    const uint32_t nameLength = cursor.u32();
    const uint32_t aliasLength = cursor.u32();
    const uint32_t imageLength = cursor.u32();
    cursor.u32();  // anchor flag: part of the format, used by nothing
    std::wstring key = decodeUtf8(cursor.text(keyLength));
    // The name and aliases are unused but must be read to bring the cursor to the image.
    cursor.text(nameLength);
    cursor.text(aliasLength);
    if (cursor.left() < imageLength) throw std::runtime_error("catalog PNG bounds");
    PixelBuffer portrait = decodeBuiltInImage(cursor.at, imageLength);
    cursor.at += imageLength;
    // An invalid portrait costs only its own entry, since the cursor has already moved past it.
    if (isValid(portrait)) catalog.push_back({std::move(key), std::move(portrait)});
  }
  if (catalog.empty()) throw std::runtime_error("empty catalog");
  return catalog;
}

// The first of several equal keys wins. The pointer leads into the catalog and is good only while
// that stays unchanged.
const HeroEntry* findEntry(const HeroCatalog& catalog, std::wstring_view key) {
  for (const HeroEntry& entry : catalog)
    if (entry.key == key) return &entry;
  return nullptr;
}

std::optional<std::wstring> heroIdText(uint32_t heroId) {
  std::wstring text;
  // The highest byte comes first: 0x41424344 gives "ABCD". One byte that is not an ASCII letter or
  // digit, such as a zero, rejects the whole id.
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto c = static_cast<unsigned char>(heroId >> shift);
    if (c >= 0x80 || !isAsciiAlnum(c)) return std::nullopt;
    text += static_cast<wchar_t>(c);
  }
  return text;
}

std::vector<HeroTableRow> parseHeroTable(std::span<const unsigned char> text) {
  std::vector<HeroTableRow> rows;
  std::string_view rest(reinterpret_cast<const char*>(text.data()), text.size());
  while (!rest.empty()) {
    const size_t lineEnd = rest.find('\n');
    std::string_view line = rest.substr(0, lineEnd);
    rest = lineEnd == std::string_view::npos ? std::string_view{} : rest.substr(lineEnd + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    // Only the first tab splits the line, so further tabs stay in the value.
    rows.push_back({decodeUtf8(line.substr(0, tab)), decodeUtf8(line.substr(tab + 1))});
  }
  return rows;
}

const std::vector<HeroTableRow>& heroPortraitMap() {
  // Initialisation of a local static runs once even with several threads, and is tried again on
  // the next call if it throws.
  static const std::vector<HeroTableRow> rows = parseHeroTable(data::heroPortraitMapText());
  return rows;
}

const std::vector<HeroTableRow>& heroNameTable() {
  static const std::vector<HeroTableRow> rows = parseHeroTable(data::heroNameTableText());
  return rows;
}

const PixelBuffer* catalogPortraitFor(const HeroCatalog& catalog, std::wstring_view unitCode) {
  for (const HeroTableRow& row : heroPortraitMap()) {
    if (row.code != unitCode) continue;
    // The first row with the code decides: when its key is not in the catalog the answer is null,
    // and later rows are not tried.
    const HeroEntry* entry = findEntry(catalog, row.value);
    return entry ? &entry->portrait : nullptr;
  }
  return nullptr;
}

std::optional<std::wstring> heroNameFor(std::wstring_view unitCode) {
  for (const HeroTableRow& row : heroNameTable())
    if (row.code == unitCode) return row.value;
  return std::nullopt;
}

}  // namespace qelt
