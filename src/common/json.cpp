/*
 * Builds JSON text by appending to one string, with a single flag, needComma_, deciding where
 * commas go. The writer keeps no nesting stack, so callers must pair each begin with its end and
 * follow each key with one value. Strings and keys both pass through jsonQuote.
 */
#include "common/json.hpp"

#include <cstdio>

#include "common/text.hpp"

namespace qelt {

std::string jsonQuote(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() + 2);
  out.push_back('"');
  // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and fall under the control
  // character test; they are copied unchanged.
  for (unsigned char c : utf8) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

// Runs before each key, value and opening bracket. After '{' the flag is false, so the first key
// gets no comma; its value sets the flag, and the second key gets one.
void JsonWriter::separate() {
  if (needComma_) out_.push_back(',');
  needComma_ = true;
}

JsonWriter& JsonWriter::beginObject() { separate(); out_.push_back('{'); needComma_ = false; return *this; }
JsonWriter& JsonWriter::endObject() { out_.push_back('}'); needComma_ = true; return *this; }
JsonWriter& JsonWriter::beginArray() { separate(); out_.push_back('['); needComma_ = false; return *this; }
JsonWriter& JsonWriter::endArray() { out_.push_back(']'); needComma_ = true; return *this; }

JsonWriter& JsonWriter::key(std::string_view name) {
  separate();
  out_ += jsonQuote(name);
  out_.push_back(':');
  // The value belongs to this key, so no comma may come between them.
  needComma_ = false;
  return *this;
}

JsonWriter& JsonWriter::value(std::string_view utf8) { separate(); out_ += jsonQuote(utf8); return *this; }
JsonWriter& JsonWriter::value(std::wstring_view text) { return value(std::string_view(encodeUtf8(text))); }
JsonWriter& JsonWriter::value(int64_t number) { separate(); out_ += std::to_string(number); return *this; }
JsonWriter& JsonWriter::value(uint64_t number) { separate(); out_ += std::to_string(number); return *this; }
JsonWriter& JsonWriter::value(bool flag) { separate(); out_ += flag ? "true" : "false"; return *this; }
JsonWriter& JsonWriter::null() { separate(); out_ += "null"; return *this; }

}  // namespace qelt
