// Little-endian primitives of the room wire format: appending integers and
// counted byte fields, and a bounds-checked reader that fails with the
// caller's texts.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace qelt::wire {

inline void putU32(std::string& out, uint32_t v) {
  char b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  out.append(b, 4);
}
inline void putI32(std::string& out, int32_t v) { putU32(out, static_cast<uint32_t>(v)); }
inline void putU64(std::string& out, uint64_t v) {
  char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  out.append(b, 8);
}
inline void putBool(std::string& out, bool v) { putU32(out, v ? 1 : 0); }
// Counts above 4 GiB cannot be written; callers never hold such fields.
inline void putBytes(std::string& out, std::string_view bytes) {
  putU32(out, static_cast<uint32_t>(bytes.size()));
  out.append(bytes);
}

struct ReaderTexts {
  const char* incomplete;  // a fixed-size integer or a count runs past the end
  const char* overLimit;   // a count above its limit or above what remains
};

class Reader {
 public:
  Reader(std::string_view data, ReaderTexts texts) : data_(data), texts_(texts) {}

  uint32_t u32();
  int32_t i32() { return static_cast<int32_t>(u32()); }
  uint64_t u64();
  bool flag() { return u32() != 0; }
  std::string bytes(size_t limit);

  size_t position() const { return pos_; }
  size_t remaining() const { return data_.size() - pos_; }
  bool atEnd() const { return pos_ == data_.size(); }

 private:
  std::string_view data_;
  size_t pos_ = 0;
  ReaderTexts texts_;
};

}  // namespace qelt::wire
