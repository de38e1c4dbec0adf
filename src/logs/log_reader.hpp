// Reading one log file for a build: the bytes stream through one window that
// is reused from file to file, the class's literals are searched across the
// window, and only the lines that hold one (the only lines that can change an
// interpretation) are decoded and time-keyed. The result is the lines that
// readLogFile would give, less those that no form of the class can match.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "logs/line_forms.hpp"
#include "logs/log_files.hpp"

namespace qelt {

// Where one file's bytes come from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // One read of at most `max` bytes: the count read, 0 at the end, -1 on failure.
  virtual int64_t read(char* dst, size_t max) = 0;
  // Back to the first byte; false if that cannot be done.
  virtual bool rewind() = 0;
};

// Buffers of one build, reused for each of its files.
struct ReadBuffers {
  size_t windowBytes = 256 * 1024;     // grows only for a line longer than this
  size_t chunkBytes = kLogChunkBytes;  // bytes asked for by each read
  size_t maxBytes = kLogFileMaxBytes;  // a longer file is unreadable
  std::vector<char> window;
  std::wstring wide;
  std::string whole;  // the legacy code page's fallback only
};

// Appends the lines of the file that may matter to a file of class `cls`,
// in file order and with their time keys (lines without one are dropped).
// False, with nothing appended, when a read fails or the file is longer
// than maxBytes.
bool readMatteringLines(ByteSource& source, forms::LineClass cls, std::wstring_view dateDigits, ReadBuffers& buffers,
                        std::vector<LogLine>& out);

}  // namespace qelt
