/*
 * Reads and writes dotted version numbers, strictly enough that a full three-part version survives
 * parsing and formatting unchanged.
 */
#include "update/version_number.hpp"

namespace qelt {

std::optional<VersionNumber> parseVersionNumber(std::string_view text, int minParts, int maxParts) {
  uint32_t parts[3] = {0, 0, 0};
  int count = 0;
  size_t i = 0;
  while (true) {
    if (count == maxParts || i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
    const size_t start = i;
    uint32_t value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 5) value = value * 10 + (text[i++] - '0');
    // Five digits can't overflow value, and a sixth fails the dot test below. "70000" is too
    // large; "0" passes but "01" does not.
    if (value > 65535 || (text[start] == '0' && i - start > 1)) return std::nullopt;
    parts[count++] = value;
    if (i == text.size()) break;
    if (text[i++] != '.') return std::nullopt;
  }
  if (count < minParts) return std::nullopt;
  return VersionNumber{parts[0], parts[1], parts[2]};
}

std::string formatVersion(const VersionNumber& v) {
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

}  // namespace qelt
