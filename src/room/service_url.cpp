// The INI lookup of service_url.hpp, portable so both builds can test it.
#include "room/service_url.hpp"

#include "common/text.hpp"

namespace qelt {

namespace {

// No line feed here, since profileValue splits at it; the carriage return is included so that CRLF
// files leave none at the end of a value.
bool isBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\v' || c == L'\f'; }

std::wstring_view trim(std::wstring_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

wchar_t foldAscii(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

bool sameName(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (foldAscii(a[i]) != foldAscii(b[i])) return false;
  return true;
}

std::wstring decodeProfileText(std::string_view bytes) {
  // The mark must go before parsing: left in place, it would stand in front of a first-line "["
  // and that section would not be recognised.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE)
    return decodeUtf16Le(bytes.substr(2));
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  return decodeUtf8(bytes);
}

}  // namespace

// Walks the text line by line, with inSection telling whether the last header matched. `value` is
// written only when the key is found.
bool profileValue(std::string_view fileBytes, std::wstring_view section, std::wstring_view key, std::wstring& value) {
  std::wstring text = decodeProfileText(fileBytes);
  std::wstring_view rest = text;
  bool inSection = false;
  while (!rest.empty()) {
    size_t end = rest.find(L'\n');
    std::wstring_view line = trim(rest.substr(0, end));
    rest = end == std::wstring_view::npos ? std::wstring_view() : rest.substr(end + 1);
    if (!line.empty() && line.front() == L'[') {
      size_t close = line.find(L']');
      // Text after the closing bracket is ignored. A header without one matches nothing and also
      // ends the section before it.
      inSection = close != std::wstring_view::npos && sameName(trim(line.substr(1, close - 1)), section);
      continue;
    }
    if (!inSection) continue;
    size_t eq = line.find(L'=');
    // Only the first "=" separates, so a value may contain more of them.
    if (eq == std::wstring_view::npos || !sameName(trim(line.substr(0, eq)), key)) continue;
    std::wstring_view v = trim(line.substr(eq + 1));
    // The length test keeps a lone quote from counting as a pair. Blanks inside the quotes
    // survive, because trimming came first.
    if (v.size() >= 2 && (v.front() == L'"' || v.front() == L'\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    value.assign(v);
    return true;
  }
  return false;
}

}  // namespace qelt
