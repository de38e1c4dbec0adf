/*
 * Detects a byte order mark and converts unmarked settings text to marked UTF-16LE.
 */
#include "state/settings_file.hpp"

#include "common/text.hpp"
#include "platform/platform.hpp"

namespace qelt {

bool startsWithByteOrderMark(std::string_view bytes) {
  return bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF") || bytes.starts_with("\xEF\xBB\xBF");
}

std::string unicodeSettingsBytes(std::string_view legacyBytes) {
  // The input is not checked for a mark here; "A" becomes FF FE 41 00.
  return "\xFF\xFE" + encodeUtf16Le(platform::decodeAnsi(legacyBytes));
}

}  // namespace qelt
