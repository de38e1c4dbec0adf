/*
 * Decides from file names alone which crash dumps exist, which are newest, which are surplus and
 * whether one is still unreported; it never touches the disk. crashDumpName writes the format that
 * dumpTimeKey parses, so the two must change together. The other decisions build on newestDumps
 * and its order.
 */
#include "diag/crash_files.hpp"

#include <algorithm>
#include <cstdio>

namespace qelt {
namespace {

constexpr std::wstring_view kPrefix = L"qelt-swap-";
constexpr std::wstring_view kSuffix = L".dmp";
constexpr size_t kStampLength = 15;  // yyyymmdd-hhmmss

// True for an empty view as well; the caller passes parts of fixed length.
bool digits(std::wstring_view s) {
  return std::all_of(s.begin(), s.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

}  // namespace

// Zero-padded fields from the year down make text order equal time order, which the sorting below
// relies on.
std::wstring fileTimeStamp(const platform::LocalTime& t) {
  wchar_t text[32];
  std::swprintf(text, 32, L"%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return text;
}

// The version is widened one char at a time, which is right only for ASCII.
std::wstring crashDumpName(std::string_view version, const platform::LocalTime& time) {
  return std::wstring(kPrefix) + std::wstring(version.begin(), version.end()) + L"-" + fileTimeStamp(time) +
         std::wstring(kSuffix);
}

std::wstring dumpTimeKey(std::wstring_view name) {
  // At least 10 + 15 + 1 + 4 = 30 characters; this check must come first, or the subtractions
  // below could wrap around.
  if (name.size() < kPrefix.size() + kStampLength + 1 + kSuffix.size()) return {};
  if (name.substr(0, kPrefix.size()) != kPrefix || name.substr(name.size() - kSuffix.size()) != kSuffix) return {};
  // Counted from the end, so the version may itself contain dashes.
  // "qelt-swap-1.2-20240501-123456.dmp" gives "20240501123456".
  const std::wstring_view stamp = name.substr(name.size() - kSuffix.size() - kStampLength, kStampLength);
  if (name[name.size() - kSuffix.size() - kStampLength - 1] != L'-' || stamp[8] != L'-') return {};
  const std::wstring_view day = stamp.substr(0, 8), time = stamp.substr(9);
  if (!digits(day) || !digits(time)) return {};
  return std::wstring(day) + std::wstring(time);
}

std::vector<std::wstring> newestDumps(const std::vector<std::wstring>& names) {
  std::vector<std::pair<std::wstring, std::wstring>> keyed;
  for (const std::wstring& n : names) {
    std::wstring key = dumpTimeKey(n);
    if (!key.empty()) keyed.emplace_back(std::move(key), n);
  }
  // Descending by time key; dumps of the same second are ordered by name, also descending.
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a > b; });
  std::vector<std::wstring> out;
  for (auto& k : keyed) out.push_back(std::move(k.second));
  return out;
}

std::vector<std::wstring> dumpsBeyond(const std::vector<std::wstring>& names, size_t keep) {
  std::vector<std::wstring> dumps = newestDumps(names);
  // Without this check, begin() + keep could point past the end.
  if (dumps.size() <= keep) return {};
  return {dumps.begin() + static_cast<std::ptrdiff_t>(keep), dumps.end()};
}

std::optional<std::wstring> unreportedDump(const std::vector<std::wstring>& names, std::wstring_view lastReported) {
  const std::vector<std::wstring> dumps = newestDumps(names);
  if (dumps.empty()) return std::nullopt;
  // Ordered as newestDumps orders them: by time, then by name.
  const std::pair newest{dumpTimeKey(dumps.front()), dumps.front()};
  // An empty or foreign name has an empty key, which sorts before every real one, so the newest
  // dump then counts as unreported.
  const std::pair reported{dumpTimeKey(lastReported), std::wstring(lastReported)};
  if (!(reported < newest)) return std::nullopt;
  return dumps.front();
}

}  // namespace qelt
