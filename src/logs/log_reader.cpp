#include "logs/log_reader.hpp"

#include <algorithm>
#include <cstring>

#include "common/text.hpp"
#include "logs/interpreter.hpp"

namespace qelt {
namespace {

using forms::LineClass;

unsigned char byteAt(const std::vector<char>& w, size_t i) { return static_cast<unsigned char>(w[i]); }

// Lines that hold a literal but change nothing (near-misses of a form, forms
// with rejected values) are dropped before anything is allocated for them.
void keepLine(std::wstring_view text, LineClass cls, std::wstring_view dateDigits, std::vector<LogLine>& out) {
  if (!lineMatters(cls, text)) return;
  std::wstring key = timeKeyOf(text, dateDigits);
  if (!key.empty()) out.push_back({std::move(key), std::wstring(text)});
}

// Lines of valid UTF-8 text that hold a literal of the class. The text ends
// at a line feed or at the end of the file.
void keepUtf8Lines(std::string_view text, LineClass cls, std::wstring_view dateDigits, std::wstring& line,
                   std::vector<LogLine>& out) {
  size_t from = 0;
  for (size_t at; (at = forms::findLiteral(cls, text, from)) != std::string_view::npos;) {
    size_t begin = text.rfind('\n', at);
    begin = begin == std::string_view::npos ? 0 : begin + 1;
    const void* lf = std::memchr(text.data() + at, '\n', text.size() - at);
    size_t end = lf ? static_cast<size_t>(static_cast<const char*>(lf) - text.data()) : text.size();
    size_t stop = end > begin && text[end - 1] == '\r' ? end - 1 : end;
    decodeUtf8(text.substr(begin, stop - begin), line);
    keepLine(line, cls, dateDigits, out);
    if (!lf) break;
    from = end + 1;
  }
}

// The same over decoded text.
void keepWideLines(std::wstring_view text, LineClass cls, std::wstring_view dateDigits, std::vector<LogLine>& out) {
  forms::WideLiteralFinder finder(cls);
  size_t from = 0;
  for (size_t at; (at = finder.find(text, from)) != std::wstring_view::npos;) {
    size_t begin = text.rfind(L'\n', at);
    begin = begin == std::wstring_view::npos ? 0 : begin + 1;
    size_t end = text.find(L'\n', at);
    const bool last = end == std::wstring_view::npos;
    if (last) end = text.size();
    size_t stop = end > begin && text[end - 1] == L'\r' ? end - 1 : end;
    keepLine(text.substr(begin, stop - begin), cls, dateDigits, out);
    if (last) break;
    from = end + 1;
  }
}

// Bytes that are not UTF-8 are decoded as a whole, as the decoding rules
// say: a legacy code page may pair a lead byte with a following line feed,
// so its lines cannot be split before decoding.
bool readWhole(ByteSource& source, LineClass cls, std::wstring_view dateDigits, ReadBuffers& b,
               std::vector<LogLine>& out) {
  if (!source.rewind()) return false;
  std::string& whole = b.whole;
  whole.clear();
  for (;;) {
    const size_t size = whole.size();
    whole.resize(size + b.chunkBytes);
    int64_t got = source.read(whole.data() + size, b.chunkBytes);
    if (got < 0) return false;
    whole.resize(size + static_cast<size_t>(got));
    if (whole.size() > b.maxBytes) return false;
    if (got == 0) break;
  }
  keepWideLines(decodeLogBytes(whole), cls, dateDigits, out);
  return true;
}

enum class Encoding { Unknown, Utf8, Utf16 };

enum class Outcome { Read, Failed, NotUtf8 };

Outcome readStreaming(ByteSource& source, LineClass cls, std::wstring_view dateDigits, ReadBuffers& b,
                      std::vector<LogLine>& out) {
  std::vector<char>& w = b.window;
  if (w.size() < std::max(b.windowBytes, b.chunkBytes)) w.resize(std::max(b.windowBytes, b.chunkBytes));
  size_t len = 0;    // bytes in the window
  size_t begin = 0;  // where its text starts (after a byte order mark)
  size_t total = 0;
  bool atEnd = false;
  Encoding encoding = Encoding::Unknown;
  for (;;) {
    while (!atEnd && w.size() - len >= b.chunkBytes) {
      int64_t got = source.read(w.data() + len, b.chunkBytes);
      if (got < 0) return Outcome::Failed;
      if (got == 0) atEnd = true;
      len += static_cast<size_t>(got);
      total += static_cast<size_t>(got);
      if (total > b.maxBytes) return Outcome::Failed;
    }
    if (encoding == Encoding::Unknown && len < 5 && !atEnd) {
      w.resize(w.size() * 2);  // short reads: the rules need five bytes or the whole file
      continue;
    }
    if (encoding == Encoding::Unknown) {
      // The window holds the whole file or more than five bytes of it.
      if (len >= 2 && byteAt(w, 0) == 0xFF && byteAt(w, 1) == 0xFE) {
        encoding = Encoding::Utf16;
        begin = 2;
      } else if (len >= 5 && byteAt(w, 1) == 0 && byteAt(w, 3) == 0) {
        encoding = Encoding::Utf16;
      } else {
        encoding = Encoding::Utf8;
        if (len >= 3 && std::memcmp(w.data(), "\xEF\xBB\xBF", 3) == 0) begin = 3;
      }
    }

    // The window's complete lines: up to its last line feed, or all of it at the end.
    size_t end = std::string_view::npos;
    if (atEnd) {
      end = len;
    } else if (encoding == Encoding::Utf16) {
      for (size_t i = begin + ((len - begin) & ~size_t{1}); i >= begin + 2; i -= 2) {
        if (byteAt(w, i - 2) == '\n' && byteAt(w, i - 1) == 0) {
          end = i;
          break;
        }
      }
    } else {
      std::string_view text(w.data() + begin, len - begin);
      size_t lf = text.rfind('\n');
      if (lf != std::string_view::npos) end = begin + lf + 1;
    }
    if (end == std::string_view::npos) {
      w.resize(w.size() * 2);  // one line longer than the window
      continue;
    }

    std::string_view text(w.data() + begin, end - begin);
    if (encoding == Encoding::Utf16) {
      decodeUtf16Le(text, b.wide);
      keepWideLines(b.wide, cls, dateDigits, out);
    } else {
      if (!isValidUtf8(text)) return Outcome::NotUtf8;
      keepUtf8Lines(text, cls, dateDigits, b.wide, out);
    }
    if (atEnd) return Outcome::Read;
    std::memmove(w.data(), w.data() + end, len - end);
    len -= end;
    begin = 0;
  }
}

}  // namespace

bool readMatteringLines(ByteSource& source, LineClass cls, std::wstring_view dateDigits, ReadBuffers& buffers,
                        std::vector<LogLine>& out) {
  const size_t kept = out.size();
  Outcome outcome = readStreaming(source, cls, dateDigits, buffers, out);
  if (outcome == Outcome::Read) return true;
  out.resize(kept);
  return outcome == Outcome::NotUtf8 && readWhole(source, cls, dateDigits, buffers, out);
}

}  // namespace qelt
