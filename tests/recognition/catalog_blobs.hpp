// Catalog blobs built record by record, for loader tests and fuzz seeds.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qelt::test {

// Strings are joined into one binary blob: a magic and a record count, then for each record five
// 32-bit numbers followed by its four texts. No separators or terminators are written, so only the
// four lengths tell a reader where a text ends.
struct CatalogRecord {
  std::string key;
  std::string name;
  std::string aliases;
  std::string image;
  uint32_t anchor = 0;
};

// The shifts put the lowest byte first on any host: 0x0102 is appended as 02 01 00 00.
inline void appendU32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline std::string catalogRecord(const CatalogRecord& r) {
  std::string s;
  appendU32(s, static_cast<uint32_t>(r.key.size()));
  appendU32(s, static_cast<uint32_t>(r.name.size()));
  appendU32(s, static_cast<uint32_t>(r.aliases.size()));
  appendU32(s, static_cast<uint32_t>(r.image.size()));
  appendU32(s, r.anchor);
  return s + r.key + r.name + r.aliases + r.image;
}

inline std::string catalogHeader(uint32_t count, const std::string& magic = "ZQR1") {
  std::string s = magic;
  appendU32(s, count);
  return s;
}

inline std::string catalogBlob(const std::vector<CatalogRecord>& records) {
  std::string s = catalogHeader(static_cast<uint32_t>(records.size()));
  for (const auto& r : records) s += catalogRecord(r);
  return s;
}

}  // namespace qelt::test
