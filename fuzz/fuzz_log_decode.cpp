// One log file's bytes, any encoding or none: the build's streaming reader
// (through windows and reads of fuzzed sizes) keeps exactly the lines that
// decoding the whole file, splitting it and testing every line would keep,
// and the vector UTF-8 check agrees with the byte-by-byte one.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "logs/interpreter.hpp"
#include "logs/line_forms.hpp"
#include "logs/log_files.hpp"
#include "logs/log_reader.hpp"

namespace {

using namespace qelt;

class MemorySource : public ByteSource {
 public:
  MemorySource(std::string_view bytes, size_t step) : bytes_(bytes), step_(step) {}
  int64_t read(char* dst, size_t max) override {
    size_t n = std::min({max, step_, bytes_.size() - pos_});  // short reads, as a file being written gives
    std::memcpy(dst, bytes_.data() + pos_, n);
    pos_ += n;
    return static_cast<int64_t>(n);
  }
  bool rewind() override {
    pos_ = 0;
    return true;
  }

 private:
  std::string_view bytes_;
  size_t step_;
  size_t pos_ = 0;
};

std::vector<LogLine> reference(const std::wstring& text, forms::LineClass cls, std::wstring_view digits) {
  std::vector<LogLine> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t lf = text.find(L'\n', pos);
    size_t end = lf == std::wstring::npos ? text.size() : lf;
    size_t stop = end > pos && text[end - 1] == L'\r' ? end - 1 : end;
    std::wstring_view line(text.data() + pos, stop - pos);
    if (lineMatters(cls, line)) {
      if (!forms::mayMatter(cls, line)) std::abort();  // a line a form matches holds a literal
      std::wstring key = timeKeyOf(line, digits);
      if (!key.empty()) out.push_back({std::move(key), std::wstring(line)});
    }
    if (lf == std::wstring::npos) break;
    pos = lf + 1;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const unsigned config = data[0] | (data[1] << 8);
  const std::string bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
  if (isValidUtf8(bytes) != isValidUtf8Scalar(bytes)) std::abort();

  const std::wstring whole = decodeLogBytes(bytes);
  const std::wstring digits = config & 0x8000 ? L"20261215" : L"";
  for (forms::LineClass cls : {forms::LineClass::Corelog, forms::LineClass::Main, forms::LineClass::Worker}) {
    ReadBuffers buffers;
    buffers.chunkBytes = 1 + (config & 0x3F);
    buffers.windowBytes = 1 + ((config >> 6) & 0xFF);
    const bool capped = config & 0x4000;
    if (capped && !bytes.empty()) buffers.maxBytes = bytes.size() - 1;
    MemorySource source(bytes, 1 + ((config >> 3) & 0x1F));
    std::vector<LogLine> got{{L"k", L"kept"}};  // lines of earlier files stay
    const bool ok = readMatteringLines(source, cls, digits, buffers, got);
    if (capped && !bytes.empty()) {
      if (ok || got.size() != 1) std::abort();
      continue;
    }
    if (!ok) std::abort();
    std::vector<LogLine> expected = reference(whole, cls, digits);
    if (got.size() != expected.size() + 1) std::abort();
    for (size_t i = 0; i < expected.size(); ++i) {
      if (got[i + 1].key != expected[i].key || got[i + 1].text != expected[i].text) std::abort();
    }
  }
  return 0;
}
