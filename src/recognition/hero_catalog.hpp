// The built-in hero catalog (key and portrait per hero, plus the command-card button icons), the two
// built-in tables that relate the game's unit codes to catalog keys and to display names, and the
// text form of a packed HeroId.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "recognition/pixel_buffer.hpp"

namespace qelt {

struct HeroEntry {
  std::wstring key;
  PixelBuffer portrait;  // always valid
};

using HeroCatalog = std::vector<HeroEntry>;

// Parses a catalog blob ("ZQR1", count, entries). Throws std::runtime_error with "invalid catalog",
// "catalog bounds", "catalog PNG bounds" or "empty catalog". An entry whose image does not decode is
// left out without a message.
HeroCatalog loadHeroCatalog(const unsigned char* first, const unsigned char* last);

// The first entry whose key equals the given one exactly, or null.
const HeroEntry* findEntry(const HeroCatalog& catalog, std::wstring_view key);

// The four characters of a HeroId packed with the first one in the most significant byte; none unless
// every byte is an ASCII letter or digit.
std::optional<std::wstring> heroIdText(uint32_t heroId);

// The catalog portrait that stands for a unit code through the built-in portrait map, or null.
const PixelBuffer* catalogPortraitFor(const HeroCatalog& catalog, std::wstring_view unitCode);

// The built-in display name of a unit code, or none.
std::optional<std::wstring> heroNameFor(std::wstring_view unitCode);

// One row of a built-in table: a unit code and a catalog key or display name.
struct HeroTableRow {
  std::wstring code;
  std::wstring value;
};

// The built-in tables in table order, parsed from the embedded data once, on first use.
const std::vector<HeroTableRow>& heroPortraitMap();
const std::vector<HeroTableRow>& heroNameTable();

// Rows of "code TAB value" lines in UTF-8; lines without a tab are skipped.
std::vector<HeroTableRow> parseHeroTable(std::span<const unsigned char> text);

}  // namespace qelt
