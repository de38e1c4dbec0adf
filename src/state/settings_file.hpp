// The settings file's text form. The profile functions write UTF-16 only to a file that starts with its
// byte order mark, and the legacy code page to any other, where characters outside it become "?"; so
// the program turns the file into UTF-16LE before it writes.
#pragma once
#include <string>
#include <string_view>

namespace qelt {

// Whether the bytes start with a UTF-16 (either order) or UTF-8 byte order mark.
bool startsWithByteOrderMark(std::string_view bytes);

// A file without a mark, as the profile functions read it (the legacy code page), as UTF-16LE with its
// mark: the same settings, now able to hold any text.
std::string unicodeSettingsBytes(std::string_view legacyBytes);

}  // namespace qelt
