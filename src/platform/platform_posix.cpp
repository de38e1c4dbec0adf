/*
 * Implements the platform calls with POSIX descriptors, the C library's clocks and iconv. Wide
 * paths become UTF-8 before they reach a system call. InputFile and AppendFile each own one
 * descriptor in handle_, where -1 means closed, and opening again first closes the descriptor held
 * before. AppendFile::write and writeWholeFile both send their bytes through writeAll, which deals
 * with partial and interrupted writes.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/text.hpp"
#include "platform/platform.hpp"
#include "platform/windows_version.hpp"

namespace qelt::platform {

bool readWholeFile(const std::wstring& path, size_t chunkBytes, size_t maxBytes, std::string& out) {
  out.clear();
  // POSIX never locks a file against writers, renames or deletes.
  int fd = ::open(encodeUtf8(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  // The size is only a hint for reserving memory, because the file may grow or shrink while it is
  // read; the loop below decides how much is taken.
  if (::fstat(fd, &info) == 0 && info.st_size > 0) out.reserve(std::min<size_t>(static_cast<size_t>(info.st_size), maxBytes) + 1);
  bool ok = true;
  std::string chunk(chunkBytes, '\0');
  for (;;) {
    ssize_t got = ::read(fd, chunk.data(), chunkBytes);
    if (got < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (got == 0) break;
    out.append(chunk.data(), static_cast<size_t>(got));
    // The limit is tested after the append, so a file of exactly maxBytes passes. With maxBytes
    // 100 and full chunks of 64, the second read makes 128 and the call fails with out emptied.
    if (out.size() > maxBytes) { ok = false; break; }
  }
  ::close(fd);
  if (!ok) out.clear();
  return ok;
}

InputFile::~InputFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool InputFile::open(const std::wstring& path) {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  // A failed open stores -1 here, so later reads report failure and the destructor does not close
  // the previous descriptor a second time.
  handle_ = ::open(encodeUtf8(path).c_str(), O_RDONLY | O_CLOEXEC);
  return handle_ >= 0;
}

int64_t InputFile::read(char* dst, size_t max) {
  if (handle_ < 0) return -1;
  for (;;) {
    ssize_t got = ::read(static_cast<int>(handle_), dst, max);
    if (got >= 0) return got;
    if (errno != EINTR) return -1;
  }
}

bool InputFile::rewind() { return handle_ >= 0 && ::lseek(static_cast<int>(handle_), 0, SEEK_SET) == 0; }

bool decodeUtf8Strict(std::string_view bytes, std::wstring& out) { return qelt::decodeUtf8Strict(bytes, out); }

std::wstring decodeAnsi(std::string_view bytes) {
  std::wstring out;
  if (bytes.empty()) return out;
  iconv_t cd = iconv_open("WCHAR_T", "GBK");
  if (cd == reinterpret_cast<iconv_t>(-1)) return decodeUtf8(bytes);
  out.resize(bytes.size() + 1);
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char* dst = reinterpret_cast<char*>(out.data());
  size_t dstLeft = out.size() * sizeof(wchar_t);
  while (inLeft > 0) {
    if (iconv(cd, &in, &inLeft, &dst, &dstLeft) != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) break;  // cannot happen: one wide unit per byte at most
    // An invalid or truncated sequence: one replacement character per byte,
    // as the Windows conversion without flags does.
    if (dstLeft < sizeof(wchar_t)) break;
    wchar_t replacement = 0xFFFD;
    std::memcpy(dst, &replacement, sizeof replacement);
    dst += sizeof(wchar_t);
    dstLeft -= sizeof(wchar_t);
    ++in;
    --inLeft;
  }
  iconv_close(cd);
  // dstLeft counts unused bytes, so it is divided back into wide characters. Three input bytes
  // that decode to two characters leave two of the four units unused, and the size becomes 2.
  out.resize(out.size() - dstLeft / sizeof(wchar_t));
  return out;
}

std::string encodeAnsi(std::wstring_view text) {
  std::string out;
  iconv_t cd = iconv_open("GBK", "WCHAR_T");
  if (cd == reinterpret_cast<iconv_t>(-1)) return encodeUtf8(text);
  // GBK takes at most two bytes per character, so this leaves room for the whole text and a few
  // bytes more.
  out.resize(text.size() * 2 + 4);
  char* in = reinterpret_cast<char*>(const_cast<wchar_t*>(text.data()));
  size_t inLeft = text.size() * sizeof(wchar_t);
  char* dst = out.data();
  size_t dstLeft = out.size();
  while (inLeft > 0) {
    if (iconv(cd, &in, &inLeft, &dst, &dstLeft) != static_cast<size_t>(-1)) break;
    if (errno == E2BIG || dstLeft == 0) break;
    *dst++ = '?';
    // iconv leaves in at the character it could not convert, so that one is skipped whole before
    // conversion resumes behind it.
    --dstLeft;
    in += sizeof(wchar_t);
    inLeft -= sizeof(wchar_t);
  }
  iconv_close(cd);
  out.resize(out.size() - dstLeft);
  return out;
}

bool expandEnvironment(const std::wstring& text, size_t maxUnits, std::wstring& out) {
  // Windows rules: %NAME% with a defined NAME is replaced; anything else stays.
  std::wstring result;
  size_t i = 0;
  while (i < text.size()) {
    size_t open = text.find(L'%', i);
    if (open == std::wstring::npos) { result.append(text, i, std::wstring::npos); break; }
    size_t close = text.find(L'%', open + 1);
    if (close == std::wstring::npos) { result.append(text, i, std::wstring::npos); break; }
    result.append(text, i, open - i);
    std::wstring name = text.substr(open + 1, close - open - 1);
    const char* value = name.empty() ? nullptr : std::getenv(encodeUtf8(name).c_str());
    if (value) {
      result += decodeUtf8(value);
      i = close + 1;
    } else {
      // An undefined or empty name keeps its opening % and text, but the closing % is looked at
      // again. If x is undefined and HOME is defined, "%x%HOME%" first yields "%x", then the
      // second % opens %HOME%, which is replaced.
      result.append(text, open, close - open);
      i = close;  // the closing % may open the next reference
    }
  }
  // The extra unit stands for the terminator, as in the Windows call. On failure out keeps its
  // former value.
  if (result.size() + 1 > maxUnits) return false;
  out = std::move(result);
  return true;
}

std::filesystem::path toPath(std::wstring_view text) { return std::filesystem::path(encodeUtf8(text)); }
std::wstring fromPath(const std::filesystem::path& path) { return decodeUtf8(path.native()); }

LocalTime localTimeNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t{};
  localtime_r(&ts.tv_sec, &t);
  // tm counts years from 1900 and months from 0, hence the two additions.
  return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
          static_cast<int>(ts.tv_nsec / 1000000)};
}

AppendFile::~AppendFile() { close(); }

bool AppendFile::open(const std::wstring& path) {
  close();
  handle_ = ::open(encodeUtf8(path).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  return handle_ >= 0;
}

namespace {
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    // A write that takes nothing counts as a failure, since the loop would otherwise never
    // advance. Bytes written before a failure stay in the file.
    if (wrote <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(wrote));
  }
  return true;
}
}  // namespace

bool AppendFile::write(std::string_view bytes) { return isOpen() && writeAll(static_cast<int>(handle_), bytes); }

int64_t AppendFile::size() const {
  struct stat info {};
  if (!isOpen() || ::fstat(static_cast<int>(handle_), &info) != 0) return -1;
  return info.st_size;
}

void AppendFile::close() {
  if (isOpen()) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

bool writeWholeFile(const std::wstring& path, std::string_view bytes) {
  const std::string target = encodeUtf8(path);
  const std::string temporary = target + ".part";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = writeAll(fd, bytes);
  // The close comes first in the expression so that it runs even after a failed write. Its result
  // matters because some write errors are only reported on close.
  ok = ::close(fd) == 0 && ok;
  // The temporary file lies in the target's directory, so rename can replace the target in one
  // step. Until then the old content stays in place, also when a step before this one fails.
  ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

std::string programFileVersion() { return {}; }

uint64_t tickCount64() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The monotonic clock is not moved when the wall-clock time is set, so differences between two
  // calls stay usable as durations.
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

WindowsVersion windowsVersion() { return {}; }

}  // namespace qelt::platform
