// The few operating-system calls the portable code needs. platform_win32.cpp
// makes the documented Win32 calls; platform_posix.cpp does the equivalent.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace qelt::platform {

// Reads a whole file opened for reading with read, write and delete sharing,
// in chunks of chunkBytes. False when it cannot be opened, a read fails, or
// the content grows beyond maxBytes.
bool readWholeFile(const std::wstring& path, size_t chunkBytes, size_t maxBytes, std::string& out);

// A file opened for reading with read, write and delete sharing, so its
// writer can go on appending, renaming or deleting it while it is read.
class InputFile {
 public:
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();
  bool open(const std::wstring& path);
  // One read of at most `max` bytes: the count read, 0 at the end, -1 on failure.
  int64_t read(char* dst, size_t max);
  // Back to the first byte.
  bool rewind();

 private:
  intptr_t handle_ = -1;
};

// Strict UTF-8 (CP_UTF8 with MB_ERR_INVALID_CHARS on Windows).
bool decodeUtf8Strict(std::string_view bytes, std::wstring& out);

// Bytes in the system's legacy multi-byte code page (CP_ACP; GBK elsewhere).
std::wstring decodeAnsi(std::string_view bytes);

// Text in the system's legacy multi-byte code page; unmappable characters
// become '?'.
std::string encodeAnsi(std::wstring_view text);

// Expands %NAME% references. False when the result would not fit maxUnits
// code units including the terminator.
bool expandEnvironment(const std::wstring& text, size_t maxUnits, std::wstring& out);

// Wide strings and file-system paths, without the C++ locale in between.
std::filesystem::path toPath(std::wstring_view text);
std::wstring fromPath(const std::filesystem::path& path);

// Milliseconds since an arbitrary start, never going backwards.
uint64_t tickCount64();

// The local wall-clock time (GetLocalTime on Windows).
struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};
LocalTime localTimeNow();

// A file opened for appending, shared for reading, writing and deletion, so
// that it can be read, renamed or removed by others while it is open; every
// write lands at the end even when another handle appends too.
class AppendFile {
 public:
  AppendFile() = default;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile();
  // Creates the file when missing.
  bool open(const std::wstring& path);
  bool isOpen() const { return handle_ != -1; }
  // False when not all bytes were written.
  bool write(std::string_view bytes);
  // The file's size in bytes, -1 when unknown.
  int64_t size() const;
  void close();

 private:
  intptr_t handle_ = -1;
};

// Writes a whole file through a temporary file beside it that then replaces
// it, so no reader ever sees half of it. False on any failure (the temporary
// file is then removed).
bool writeWholeFile(const std::wstring& path, std::string_view bytes);

// "major.minor.patch" of the file version in the running program's version resource; empty where
// there is none (programs without one, other systems).
std::string programFileVersion();

}  // namespace qelt::platform
