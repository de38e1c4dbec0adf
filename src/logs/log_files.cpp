/*
 * Turns a typed path into a log root, picks the session folder under it and builds a GameSession
 * from that folder's log files. buildSession lists two folder levels, assigns files to one of
 * three classes by name prefix, lets readMatteringLines append time-keyed lines to the list of
 * that class, sorts the lists and hands them to interpretLogs. readLogFile goes another way: it
 * decodes the whole file through readTextFile and decodeLogBytes and keeps every line that has a
 * time key. Both ways take a file's date from dateDigitsOf, so their keys agree. State lives in
 * locals, so nothing carries over between builds.
 */
#include "logs/log_files.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "common/text.hpp"
#include "logs/interpreter.hpp"
#include "logs/line_forms.hpp"
#include "logs/log_reader.hpp"
#include "platform/platform.hpp"

namespace qelt {
namespace fs = std::filesystem;

namespace {

bool isDirectory(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);  // follows links; any error counts as "no"
}

std::wstring trimBlanks(const std::wstring& s) {
  const wchar_t* blanks = L" \t\n\r";
  size_t b = s.find_first_not_of(blanks);
  if (b == std::wstring::npos) return {};
  size_t e = s.find_last_not_of(blanks);
  return s.substr(b, e - b + 1);
}

bool startsWith(const std::wstring& s, std::wstring_view prefix) {
  return s.size() >= prefix.size() && std::wstring_view(s).substr(0, prefix.size()) == prefix;
}

struct Candidate {
  std::wstring parentName;
  std::wstring name;
  fs::path path;
};

// Entries of a folder, in listing order. A folder that cannot be opened is
// empty; an error while advancing an opened listing throws.
template <typename Fn>
void forEachEntry(const fs::path& dir, Fn fn) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) throw fs::filesystem_error("log folder listing failed", dir, ec);
    fn(*it);
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops as if the
  // listing were complete. Only this check tells the two apart; without it a partial listing would
  // pass for a full one.
  if (ec) throw fs::filesystem_error("log folder listing failed", dir, ec);
}

using forms::LineClass;

// The decoding rules: UTF-16LE with a byte order mark, or without one when
// bytes 1 and 3 are zero; otherwise UTF-8 (after an optional mark) with the
// legacy code page as fallback.
bool isUtf16(std::string_view bytes) {
  // char may be signed, and then 0xFF would read as -1 and never equal the mark.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  // readStreaming in the log reader applies the same tests with the same lengths. Change both
  // together, or one file would decode differently on the two routes.
  return (bytes.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE) ||
         (bytes.size() >= 5 && byte(1) == 0 && byte(3) == 0);
}

std::optional<LineClass> classify(const std::wstring& name) {
  if (startsWith(name, L"corelog")) return LineClass::Corelog;
  if (startsWith(name, L"DxWorker.dll_")) return LineClass::Worker;
  if (startsWith(name, L"Main_")) return LineClass::Main;
  return std::nullopt;
}

// Stable, so lines with equal keys stay in the order they were appended: file order within a file,
// listing order between files.
void sortByKey(std::vector<LogLine>& lines) {
  const auto byKey = [](const LogLine& a, const LogLine& b) { return a.key < b.key; };
  // The platform writes in time order, so the sort is usually a no-op.
  if (!std::is_sorted(lines.begin(), lines.end(), byKey)) std::stable_sort(lines.begin(), lines.end(), byKey);
}

// The date in the file name wins over the session folder's. For example, corelog24-05-06 gives
// "20" + "24" + "05" + "06" = 20240506; a name with neither date form falls back to folderDigits.
std::wstring dateDigitsOf(const std::wstring& path, const std::wstring& folderDigits) {
  std::wstring name = platform::fromPath(platform::toPath(path).filename());
  std::wstring digits;
  forms::Found f;
  if (forms::search(forms::Form::FileCorelogDate, name, f)) {
    digits = L"20";
    for (int i = 0; i < 3; ++i) digits += f.groups[i];
  } else if (forms::search(forms::Form::FileDate, name, f)) {
    for (int i = 0; i < 3; ++i) digits += f.groups[i];
  } else {
    digits = folderDigits;
  }
  return digits;
}

// Calls fn(line) for every line of text: split at LF, one trailing CR
// removed, a last line without LF included.
template <typename View, typename Fn>
void forEachLine(View text, Fn fn) {
  using Char = typename View::value_type;
  size_t pos = 0;
  // Text that ends in a line feed yields no extra empty line: "a\r\nb\n" gives "a" and "b", and
  // empty text gives nothing.
  while (pos < text.size()) {
    size_t lf = text.find(Char('\n'), pos);
    size_t end = lf == View::npos ? text.size() : lf;
    size_t stop = (end > pos && text[end - 1] == Char('\r')) ? end - 1 : end;
    fn(text.substr(pos, stop - pos));
    if (lf == View::npos) break;
    pos = lf + 1;
  }
}

void keepLine(std::wstring_view line, const std::wstring& dateDigits, std::vector<LogLine>& out) {
  std::wstring key = timeKeyOf(line, dateDigits);
  if (!key.empty()) out.push_back({std::move(key), std::wstring(line)});
}

// Lets readMatteringLines read a platform file. It needs rewind because bytes that turn out not to
// be UTF-8 are read again from the start.
class FileSource : public ByteSource {
 public:
  bool open(const std::wstring& path) { return file_.open(path); }
  int64_t read(char* dst, size_t max) override { return file_.read(dst, max); }
  bool rewind() override { return file_.rewind(); }

 private:
  platform::InputFile file_;
};

}  // namespace

ResolvedDir resolveLogDir(const std::wstring& input) {
  std::wstring text = trimBlanks(input);
  if (text.empty()) return {};
  // The length test keeps a single quote character from counting as both the opening and the
  // closing one.
  if (text.size() >= 2 && text.front() == L'"' && text.back() == L'"') text = text.substr(1, text.size() - 2);
  std::wstring expanded;
  if (!platform::expandEnvironment(text, kExpandBufferUnits, expanded)) return {};

  fs::path p = platform::toPath(expanded).lexically_normal();
  // A trailing separator leaves an empty filename, which would defeat the "log" test below; the
  // parent path is the same folder without it. A bare drive root has no relative path and stays as
  // it is.
  if (p.filename().empty() && !p.relative_path().empty()) p = p.parent_path();

  fs::path chosen;
  // The order decides: a folder itself named log is taken before any log folder inside it, and
  // bins/log before log.
  if (isDirectory(p) && p.filename() == platform::toPath(L"log")) chosen = p;
  else if (isDirectory(p / "bins" / "log")) chosen = p / "bins" / "log";
  else if (isDirectory(p / "log")) chosen = p / "log";
  else return {};

  std::error_code ec;
  fs::path absolute = fs::absolute(chosen, ec);
  if (ec) return {};
  return {true, platform::fromPath(absolute.lexically_normal())};
}

GameSession buildSessionOrStatus(const std::wstring& logRoot) {
  try {
    return buildSession(logRoot);
  } catch (...) {
    return sessionWithStatus(status::kBuildFailed);
  }
}

GameSession buildSession(const std::wstring& logRoot) {
  if (logRoot.empty()) return sessionWithStatus(status::kNoLogRoot);
  const fs::path root = platform::toPath(logRoot);
  if (!isDirectory(root)) return sessionWithStatus(status::kRootUnavailable);

  // Session folders lie two levels down; the greatest (first-level name,
  // session name) pair, compared in code units, is the current one.
  const Candidate* best = nullptr;
  std::vector<Candidate> candidates;
  forEachEntry(root, [&](const fs::directory_entry& first) {
    if (!isDirectory(first.path())) return;
    std::wstring parentName = platform::fromPath(first.path().filename());
    forEachEntry(first.path(), [&](const fs::directory_entry& second) {
      std::wstring name = platform::fromPath(second.path().filename());
      // The name is tested first, so the file system is asked only about entries with the right
      // prefix.
      if (startsWith(name, L"W3L_") && isDirectory(second.path())) {
        candidates.push_back({parentName, std::move(name), second.path()});
      }
    });
  });
  // Runs after the listing is complete, because best points into candidates and a later push_back
  // could move them.
  for (const Candidate& c : candidates) {
    if (!best || std::tie(best->parentName, best->name) < std::tie(c.parentName, c.name)) best = &c;
  }
  if (!best) return sessionWithStatus(status::kNoSession);

  GameSession session;
  session.sessionDir = platform::fromPath(best->path);

  std::wstring folderDigits;
  // The prefix test guarantees four characters, so substr cannot throw. A name starting
  // W3L_2024-05-06 gives 20240506.
  for (wchar_t c : best->name.substr(4, 10)) {
    if (c >= L'0' && c <= L'9') folderDigits.push_back(c);
  }

  // A line that no form of its class can match changes nothing in
  // interpretLogs, so the build reads only the lines that may matter.
  std::vector<LogLine> corelogLines, mainLines, workerLines;
  bool someUnreadable = false;
  ReadBuffers buffers;
  forEachEntry(best->path, [&](const fs::directory_entry& entry) {
    std::optional<LineClass> cls = classify(platform::fromPath(entry.path().filename()));
    if (!cls) return;
    const std::wstring path = platform::fromPath(entry.path());
    std::vector<LogLine>& target = *cls == LineClass::Corelog ? corelogLines
                                   : *cls == LineClass::Worker ? workerLines
                                                               : mainLines;
    FileSource source;
    // One unreadable file does not end the build: it adds no lines, sets the flag for
    // interpretLogs, and the remaining files are still read.
    if (!source.open(path) || !readMatteringLines(source, *cls, dateDigitsOf(path, folderDigits), buffers, target)) {
      someUnreadable = true;
    }
  });
  sortByKey(corelogLines);
  sortByKey(mainLines);
  sortByKey(workerLines);

  interpretLogs(session, corelogLines, mainLines, workerLines, someUnreadable);
  return session;
}

LogFileLines readLogFile(const std::wstring& path, const std::wstring& folderDigits) {
  TextFile file = readTextFile(path);
  if (!file.ok) return {};
  const std::wstring dateDigits = dateDigitsOf(path, folderDigits);
  LogFileLines result{true, {}};
  forEachLine(std::wstring_view(file.text), [&](std::wstring_view line) { keepLine(line, dateDigits, result.lines); });
  return result;
}

std::wstring decodeLogBytes(const std::string& bytes) {
  if (isUtf16(bytes)) {
    // Only FF FE is a mark: a text without one may begin with U+00FF (FF 00).
    bool mark = static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE;
    return decodeUtf16Le(std::string_view(bytes).substr(mark ? 2 : 0));
  }
  std::string_view body = bytes;
  if (body.size() >= 3 && body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  std::wstring text;
  // An empty result also goes on to the legacy code page, as does text that fails strict decoding;
  // either way the UTF-8 mark is already removed.
  if (platform::decodeUtf8Strict(body, text) && !text.empty()) return text;
  return platform::decodeAnsi(body);
}

TextFile readTextFile(const std::wstring& path) {
  std::string bytes;
  if (!platform::readWholeFile(path, kLogChunkBytes, kLogFileMaxBytes, bytes)) return {};
  return {true, decodeLogBytes(bytes)};
}

}  // namespace qelt
