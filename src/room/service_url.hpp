// Where the room service is: a built-in HTTPS default whose path is "/api",
// replaced by room/serviceUrl of the settings file when that key holds text.
#pragma once
#include <string>
#include <string_view>

namespace qelt {

inline constexpr wchar_t kDefaultServiceUrl[] = L"https://room.qelt-swap.example/api";
inline constexpr wchar_t kServiceUrlSection[] = L"room";
inline constexpr wchar_t kServiceUrlKey[] = L"serviceUrl";

// The settings file is read with the private-profile functions on Windows
// and with profileValue elsewhere; a missing file or key, or an empty value,
// gives the default.
std::wstring readServiceUrl(const std::wstring& settingsPath);

// A key of an INI text the way GetPrivateProfileStringW finds it: section
// and key names match without regard to ASCII case and surrounding blanks,
// the first match wins, the value loses surrounding blanks and one pair of
// matching quotes. The bytes may be UTF-8 (with or without a byte-order
// mark) or UTF-16LE with its mark. False when there is no such key.
bool profileValue(std::string_view fileBytes, std::wstring_view section, std::wstring_view key, std::wstring& value);

}  // namespace qelt
