// A small JSON writer: RFC 8259 string escaping and 64-bit integers written
// exactly, for the tools' machine-readable output.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace qelt {

class JsonWriter {
 public:
  JsonWriter& beginObject();
  JsonWriter& endObject();
  JsonWriter& beginArray();
  JsonWriter& endArray();
  JsonWriter& key(std::string_view name);
  JsonWriter& value(std::string_view utf8);
  JsonWriter& value(std::wstring_view text);
  JsonWriter& value(const char* utf8) { return value(std::string_view(utf8)); }
  JsonWriter& value(const wchar_t* text) { return value(std::wstring_view(text)); }
  JsonWriter& value(int64_t number);
  JsonWriter& value(uint64_t number);
  JsonWriter& value(int number) { return value(static_cast<int64_t>(number)); }
  JsonWriter& value(unsigned number) { return value(static_cast<uint64_t>(number)); }
  JsonWriter& value(bool flag);
  JsonWriter& null();
  const std::string& str() const { return out_; }

 private:
  void separate();
  std::string out_;
  bool needComma_ = false;
};

std::string jsonQuote(std::string_view utf8);

}  // namespace qelt
