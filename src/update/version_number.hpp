// Version numbers as releases ("0.4.1") and Windows ("6.1", "10.0.19045") name them, compared part by part.
#pragma once
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qelt {

struct VersionNumber {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t patch = 0;  // Windows: the build
  auto operator<=>(const VersionNumber&) const = default;
};

// minParts to maxParts (of 2 and 3) decimal parts of at most 65535 each (the version resource holds 16
// bits a part), separated by single dots; no sign, blank or leading zero, so every version has one
// spelling. Missing parts are 0.
std::optional<VersionNumber> parseVersionNumber(std::string_view text, int minParts = 3, int maxParts = 3);

// "major.minor.patch".
std::string formatVersion(const VersionNumber& v);

}  // namespace qelt
