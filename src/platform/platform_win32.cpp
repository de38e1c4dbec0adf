/*
 * Implements the platform calls with Win32 file handles, code-page conversion and the program's
 * own version resource. InputFile and AppendFile keep their handle as an integer, where -1 means
 * closed, and release the old handle before opening another. Reads and writes go through 32-bit
 * counts, so the loops and caps here split larger requests. The text conversions call the system
 * twice, first for the length and then for the content.
 */
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "platform/platform.hpp"

namespace qelt::platform {

bool readWholeFile(const std::wstring& path, size_t chunkBytes, size_t maxBytes, std::string& out) {
  out.clear();
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(file, &size) && size.QuadPart > 0) {
    // The comparison is made in 64 bits before the cast, so a huge file reserves no more than
    // maxBytes + 1.
    out.reserve(static_cast<size_t>(std::min<LONGLONG>(size.QuadPart, static_cast<LONGLONG>(maxBytes))) + 1);
  }
  bool ok = true;
  std::string chunk(chunkBytes, '\0');
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, chunk.data(), static_cast<DWORD>(chunkBytes), &got, nullptr)) { ok = false; break; }
    // A successful read of zero bytes is how ReadFile reports the end of a file.
    if (got == 0) break;
    out.append(chunk.data(), got);
    if (out.size() > maxBytes) { ok = false; break; }
  }
  CloseHandle(file);
  if (!ok) out.clear();
  return ok;
}

namespace {
// INVALID_HANDLE_VALUE is -1 as a pointer, so a handle_ of -1 converts to exactly that value and
// one test covers both closed and failed.
HANDLE asHandle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }
}  // namespace

InputFile::~InputFile() {
  if (asHandle(handle_) != INVALID_HANDLE_VALUE) CloseHandle(asHandle(handle_));
}

bool InputFile::open(const std::wstring& path) {
  if (asHandle(handle_) != INVALID_HANDLE_VALUE) CloseHandle(asHandle(handle_));
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // Stored even when the open failed: the invalid value equals the closed state, so the old
  // handle, already closed above, is not kept.
  handle_ = reinterpret_cast<intptr_t>(file);
  return file != INVALID_HANDLE_VALUE;
}

int64_t InputFile::read(char* dst, size_t max) {
  if (asHandle(handle_) == INVALID_HANDLE_VALUE) return -1;
  DWORD got = 0;
  // ReadFile takes a 32-bit count, so a request is capped at 1 GiB. The caller may therefore get
  // fewer bytes than it asked for and reads again until 0.
  if (!ReadFile(asHandle(handle_), dst, static_cast<DWORD>(std::min<size_t>(max, 1u << 30)), &got, nullptr)) return -1;
  return got;
}

bool InputFile::rewind() {
  LARGE_INTEGER zero{};
  return asHandle(handle_) != INVALID_HANDLE_VALUE && SetFilePointerEx(asHandle(handle_), zero, nullptr, FILE_BEGIN);
}

bool decodeUtf8Strict(std::string_view bytes, std::wstring& out) {
  out.clear();
  // An empty input must be answered here, because MultiByteToWideChar fails on a length of 0 and
  // valid empty text would look like a decoding error.
  if (bytes.empty()) return true;
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) return false;
  out.resize(static_cast<size_t>(n));
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), out.data(), n) == n;
}

std::wstring decodeAnsi(std::string_view bytes) {
  if (bytes.empty()) return {};
  // With no flags set, invalid bytes do not make the conversion fail, unlike in decodeUtf8Strict.
  int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(), n);
  return out;
}

std::string encodeAnsi(std::wstring_view text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

bool expandEnvironment(const std::wstring& text, size_t maxUnits, std::wstring& out) {
  std::wstring buffer(maxUnits, L'\0');
  DWORD n = ExpandEnvironmentStringsW(text.c_str(), buffer.data(), static_cast<DWORD>(maxUnits));
  // The returned count includes the terminator, and a count above maxUnits is the size that would
  // have been needed. A three-character result returns 4: it fits maxUnits 4 and is cut to 3
  // below, while maxUnits 3 fails.
  if (n == 0 || n > maxUnits) return false;
  buffer.resize(n - 1);
  out = std::move(buffer);
  return true;
}

std::filesystem::path toPath(std::wstring_view text) { return std::filesystem::path(text); }
std::wstring fromPath(const std::filesystem::path& path) { return path.native(); }

uint64_t tickCount64() { return GetTickCount64(); }

LocalTime localTimeNow() {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
}

AppendFile::~AppendFile() { close(); }

bool AppendFile::open(const std::wstring& path) {
  close();
  // Asking for FILE_APPEND_DATA without general write access makes the system put each write at
  // the current end of the file, so no seek is needed.
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  handle_ = reinterpret_cast<intptr_t>(file);
  return true;
}

bool AppendFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD wrote = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    // A write of zero bytes ends the loop as a failure, as it would otherwise repeat without
    // progress.
    if (!isOpen() || !WriteFile(asHandle(handle_), bytes.data(), chunk, &wrote, nullptr) || wrote == 0) return false;
    bytes.remove_prefix(wrote);
  }
  return true;
}

int64_t AppendFile::size() const {
  LARGE_INTEGER size{};
  if (!isOpen() || !GetFileSizeEx(asHandle(handle_), &size)) return -1;
  return size.QuadPart;
}

void AppendFile::close() {
  if (isOpen()) CloseHandle(asHandle(handle_));
  handle_ = -1;
}

bool writeWholeFile(const std::wstring& path, std::string_view bytes) {
  const std::wstring temporary = path + L".part";
  // A share mode of 0 keeps others from opening the temporary file while it is being written.
  HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  while (ok && !bytes.empty()) {
    DWORD wrote = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    ok = WriteFile(file, bytes.data(), chunk, &wrote, nullptr) && wrote > 0;
    bytes.remove_prefix(ok ? wrote : 0);
  }
  // The handle must be closed before the move, because it was opened without delete sharing and
  // would block the rename. It is closed after a failed write too.
  ok = CloseHandle(file) && ok;
  ok = ok && MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!ok) DeleteFileW(temporary.c_str());
  return ok;
}

// VS_VERSIONINFO: three WORDs, the key "VS_VERSION_INFO" with its terminator, padding to 32 bits, then
// VS_FIXEDFILEINFO.
std::string programFileVersion() {
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16));  // RT_VERSION
  HGLOBAL loaded = found ? LoadResource(nullptr, found) : nullptr;
  const auto* data = loaded ? static_cast<const unsigned char*>(LockResource(loaded)) : nullptr;
  // Three WORDs take 6 bytes and the 16 wide characters of the key 32, which makes 38, padded to
  // 40. The 52 below is the size of VS_FIXEDFILEINFO.
  constexpr size_t kFixedAt = 40;
  if (!data || SizeofResource(nullptr, found) < kFixedAt + 52) return {};
  DWORD fixed[4];
  std::memcpy(fixed, data + kFixedAt, sizeof fixed);
  if (fixed[0] != 0xFEEF04BD) return {};
  // fixed[2] and fixed[3] hold the four version parts as 16-bit halves. 0x00010002 and 0x00030004
  // give "1.2.3"; the fourth part is left out.
  return std::to_string(fixed[2] >> 16) + "." + std::to_string(fixed[2] & 0xFFFF) + "." + std::to_string(fixed[3] >> 16);
}

}  // namespace qelt::platform
