// The file-system side of log tracking: resolving the platform's log folder,
// finding the current session folder, reading and decoding its log files.
#pragma once
#include <string>
#include <vector>

#include "logs/session.hpp"

namespace qelt {

inline constexpr size_t kLogChunkBytes = 16384;
inline constexpr size_t kLogFileMaxBytes = 67108864;
inline constexpr size_t kExpandBufferUnits = 32768;

struct ResolvedDir {
  bool ok = false;
  std::wstring dir;
};

// What a user typed or picked -> the absolute path of the platform's log root.
ResolvedDir resolveLogDir(const std::wstring& input);

// A complete GameSession for the log root. Throws on a number out of range
// in a line or an error while advancing a folder listing.
GameSession buildSession(const std::wstring& logRoot);
// buildSession, with any error turned into the build-failure status text (what
// the log worker shows) instead of thrown.
GameSession buildSessionOrStatus(const std::wstring& logRoot);

struct LogFileLines {
  bool readable = false;
  std::vector<LogLine> lines;  // file order, only lines with a time key
};
LogFileLines readLogFile(const std::wstring& path, const std::wstring& folderDigits);

struct TextFile {
  bool ok = false;
  std::wstring text;
};
TextFile readTextFile(const std::wstring& path);

// Decoding rules of the platform's files: UTF-16LE with or without byte order
// mark, UTF-8 with or without it, else the legacy code page.
std::wstring decodeLogBytes(const std::string& bytes);

}  // namespace qelt
