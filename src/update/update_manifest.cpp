/*
 * Turns a signed update file into a checked UpdateManifest in two steps. splitSignedManifest
 * separates the signature line from the JSON body, and parseUpdateManifest reads the fields from
 * such a body. Neither compares the signature with the body; both are handed back so that the
 * caller can do so before parsing. Each failure returns an empty result with the reason in `why`,
 * which the small readers fill in and their callers pass on, so `why` means something only after a
 * failure.
 */
#include "update/update_manifest.hpp"

#include <nlohmann/json.hpp>

#include "common/text.hpp"
#include "room/transport.hpp"

namespace qelt {

namespace {

using Json = nlohmann::json;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of `hex` (two digits each), or nothing when a digit is not hex.
std::optional<std::string> hexBytes(std::string_view hex) {
  // Digits are taken in pairs, so an odd count cannot be valid. "4a" becomes 4 * 16 + 10 = 74, and
  // empty input gives an empty string, not a failure.
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out(hex.size() / 2, '\0');
  for (size_t i = 0; i < out.size(); ++i) {
    const int hi = hexValue(hex[2 * i]);
    const int lo = hexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<char>(hi * 16 + lo);
  }
  return out;
}

// The result points into the JSON document and lasts only as long as it does. A member that is
// present but null counts as found, leaving its type for the caller to check.
const Json* member(const Json& object, const char* name, std::string& why) {
  const auto it = object.find(name);
  if (it == object.end()) {
    why = std::string("\"") + name + "\" is missing";
    return nullptr;
  }
  return &*it;
}

const std::string* stringMember(const Json& object, const char* name, std::string& why) {
  const Json* value = member(object, name, why);
  if (!value) return nullptr;
  if (!value->is_string()) {
    why = std::string("\"") + name + "\" is not a string";
    return nullptr;
  }
  return value->get_ptr<const std::string*>();
}

bool httpsUrl(const std::string& text, std::wstring& out) {
  if (text.empty() || text.size() > kMaxUrlCharacters) return false;
  // Refuses spaces and control characters before the text is decoded. The cast matters where char
  // is signed: bytes from 0x80 up would otherwise be negative and be refused as well.
  for (char c : text)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
  std::wstring url = decodeUtf8(text);
  ServiceUrlParts parts;
  if (!crackServiceUrl(url, parts) || !parts.secure) return false;
  // `out` is written only after all checks have passed, so a refused address leaves it untouched.
  out = std::move(url);
  return true;
}

bool readUrl(const Json& object, const char* name, std::wstring& out, std::string& why) {
  const std::string* text = stringMember(object, name, why);
  if (!text) return false;
  if (!httpsUrl(*text, out)) {
    why = std::string("\"") + name + "\" is not an https address";
    return false;
  }
  return true;
}

// Members are stored as they are read, so after a failure `out` may be partly filled and must be
// dropped. Reasons get the object's name in front, as in installer."size" is missing.
bool readReleaseFile(const Json& manifest, const char* name, ReleaseFile& out, std::string& why) {
  const Json* file = member(manifest, name, why);
  if (!file) return false;
  if (!file->is_object()) {
    why = std::string("\"") + name + "\" is not an object";
    return false;
  }
  const std::string prefix = std::string(name) + ".";
  if (!readUrl(*file, "url", out.url, why)) {
    why = prefix + why;
    return false;
  }
  const Json* size = member(*file, "size", why);
  // The type test comes first because it turns away negative numbers, fractions and strings, after
  // which reading a uint64_t cannot fail or wrap.
  if (!size || !size->is_number_unsigned() || size->get<uint64_t>() == 0 ||
      size->get<uint64_t>() > kMaxReleaseFileBytes) {
    // A missing member already has its reason in `why`, which is kept; a new one is written only
    // for a value that is present but wrong. The digest below follows the same pattern.
    why = prefix + (size ? "\"size\" is not a size from 1 byte to 256 MiB" : why);
    return false;
  }
  out.size = size->get<uint64_t>();
  const std::string* digest = stringMember(*file, "sha256", why);
  const std::optional<Sha256Digest> parsed = digest ? parseSha256(*digest) : std::nullopt;
  if (!parsed) {
    why = prefix + (digest ? "\"sha256\" is not 64 hex digits" : why);
    return false;
  }
  out.sha256 = *parsed;
  return true;
}

bool readNotes(const Json& manifest, std::wstring& out, std::string& why) {
  const std::string* text = stringMember(manifest, "notes", why);
  if (!text) return false;
  std::wstring notes = decodeUtf8(*text);
  size_t characters = 0;
  for (wchar_t c : notes) {
    // A line feed is the only control character allowed, so tabs and carriage returns are refused
    // too.
    if ((c < 0x20 && c != L'\n') || c == 0x7F) {
      why = "\"notes\" holds a control character";
      return false;
    }
    // Skipping the second half of a pair gives the right count: a letter and an emoji take three
    // UTF-16 units but count as 2.
    if (c < 0xDC00 || c > 0xDFFF) ++characters;  // a pair of UTF-16 surrogates is one character
  }
  if (characters > kMaxNotesCharacters) {
    why = "\"notes\" is longer than " + std::to_string(kMaxNotesCharacters) + " characters";
    return false;
  }
  out = std::move(notes);
  return true;
}

}  // namespace

std::optional<SignedManifest> splitSignedManifest(std::string_view file, std::string& why) {
  if (file.size() > kMaxManifestBytes) {
    why = "the manifest is larger than " + std::to_string(kMaxManifestBytes) + " bytes";
    return std::nullopt;
  }
  const std::string_view tag = kManifestTag;
  const size_t lineEnd = file.find('\n');
  const std::string_view first = file.substr(0, lineEnd);
  std::optional<std::string> signature;
  // The line must be exactly the tag plus two hex digits per signature byte. A carriage return
  // before the line feed makes it one character too long, so such a file is refused. Without a
  // line feed `signature` stays empty, and the method returns before lineEnd + 1 is used.
  if (lineEnd != std::string_view::npos && first.size() == tag.size() + 2 * kSignatureBytes &&
      first.substr(0, tag.size()) == tag)
    signature = hexBytes(first.substr(tag.size()));
  if (!signature) {
    why = "the manifest does not start with its signature line";
    return std::nullopt;
  }
  const std::string_view body = file.substr(lineEnd + 1);
  if (body.empty()) {
    why = "the manifest is empty after its signature line";
    return std::nullopt;
  }
  // The body is copied byte for byte, since a signature holds only for the exact bytes, and the
  // copy may outlive `file`.
  return SignedManifest{std::move(*signature), std::string(body)};
}

std::optional<UpdateManifest> parseUpdateManifest(std::string_view json, std::string& why) {
  // With exceptions turned off, malformed JSON comes back as a discarded value, which the next
  // line tests.
  const Json doc = Json::parse(json.begin(), json.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    why = "the manifest is not a JSON object";
    return std::nullopt;
  }
  UpdateManifest m;
  const std::string* product = stringMember(doc, "product", why);
  if (!product) return std::nullopt;
  if (*product != "QELT-SWAP") {
    why = "the manifest is for another product";
    return std::nullopt;
  }
  const std::string* version = stringMember(doc, "version", why);
  if (!version) return std::nullopt;
  const std::optional<VersionNumber> v = parseVersionNumber(*version);
  if (!v) {
    why = "\"version\" is not a version such as 1.2.3";
    return std::nullopt;
  }
  m.version = *v;
  const std::string* windows = stringMember(doc, "minWindows", why);
  if (!windows) return std::nullopt;
  const std::optional<VersionNumber> w = parseVersionNumber(*windows, 2, 3);
  if (!w) {
    why = "\"minWindows\" is not a Windows version such as 6.1";
    return std::nullopt;
  }
  m.minWindows = *w;
  if (!readNotes(doc, m.notes, why)) return std::nullopt;
  // The page is the one optional member. Leaving it out is fine, but a page that is present and
  // invalid fails the whole manifest.
  if (doc.contains("page") && !readUrl(doc, "page", m.page, why)) return std::nullopt;
  // The || stops at the first file that fails, so `why` describes that one.
  if (!readReleaseFile(doc, "installer", m.installer, why) || !readReleaseFile(doc, "zip", m.zip, why))
    return std::nullopt;
  return m;
}

std::optional<Sha256Digest> parseSha256(std::string_view hex) {
  // Exactly 64 digits yield the 32 bytes the loop copies. Upper and lower case are both accepted.
  if (hex.size() != 64) return std::nullopt;
  const std::optional<std::string> bytes = hexBytes(hex);
  if (!bytes) return std::nullopt;
  Sha256Digest d{};
  for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint8_t>((*bytes)[i]);
  return d;
}

// Writes the high half of each byte first, so 0x4A gives "4a". The output is always lower case,
// whatever case parseSha256 was given.
std::string formatSha256(const Sha256Digest& digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : digest) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace qelt
