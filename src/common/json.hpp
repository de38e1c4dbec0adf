// JSON for the tools' machine-readable input and output: nlohmann/json with
// keys in insertion order, wide strings as UTF-8, and one compact line out.
#pragma once
#include <nlohmann/json.hpp>
#include <string>

#include "common/text.hpp"

namespace qelt {

using Json = nlohmann::ordered_json;

// No blanks, UTF-8 as it is, control characters escaped (\n, \u0001, ...),
// 64-bit integers exact; bytes that are not UTF-8 become U+FFFD rather than
// making the line unreadable.
inline std::string jsonLine(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace qelt

// Without this a std::wstring would become an array of numbers.
template <>
struct nlohmann::adl_serializer<std::wstring> {
  template <typename BasicJson>
  static void to_json(BasicJson& j, const std::wstring& text) {
    j = qelt::encodeUtf8(text);
  }
  template <typename BasicJson>
  static void from_json(const BasicJson& j, std::wstring& text) {
    text = qelt::decodeUtf8(j.template get<std::string>());
  }
};
