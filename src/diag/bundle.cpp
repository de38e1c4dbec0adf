/*
 * Gathers program state and files into entries for a diagnostics archive, masking secrets on the
 * way. systemReport builds one wide string section by section, masks the room code in the whole of
 * it and only then converts line ends and encoding. bundleEntries takes that finished text from
 * its caller and adds it to whatever log, dump and settings files can be read. The settings pass
 * through redactedSettings, while logs and dumps go in as they were read. Nothing here keeps state
 * between calls.
 */
#include "diag/bundle.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "common/text.hpp"
#include "diag/app_log.hpp"
#include "diag/crash_files.hpp"

namespace qelt {
namespace {

// Both limits apply to each file separately, not to the bundle as a whole.
constexpr size_t kMaxLogBytes = 8u << 20;
constexpr size_t kMaxDumpBytes = 64u << 20;
template <typename Text, typename View>
Text hideAll(Text text, View secret) {
  // The mask has a fixed length, so it does not show how long the secret was.
  constexpr size_t kHiddenLength = 8;
  // find would match an empty secret at every position, so without this return the loop would keep
  // inserting asterisks and never end.
  if (secret.empty()) return text;
  // The search resumes behind the inserted mask. A secret that itself consists of asterisks would
  // otherwise match its own replacement forever.
  for (size_t at = text.find(secret); at != Text::npos; at = text.find(secret, at + kHiddenLength)) {
    text.replace(at, secret.size(), kHiddenLength, '*');
  }
  return text;
}

std::wstring yesNo(bool b) { return b ? L"yes" : L"no"; }
std::wstring number(uint64_t n) { return std::to_wstring(n); }

std::wstring quoted(const std::wstring& s) { return L"\"" + s + L"\""; }

void appendSystem(std::wstring& r, const SystemFacts& s) {
  r += L"\n[system]\n";
  r += L"windows: " + s.windowsVersion + L"\n";
  r += L"code page: " + number(s.codePage) + L" (OEM " + number(s.oemCodePage) + L")\n";
  r += L"dpi awareness: " + s.dpiAwareness + L"\n";
  if (s.monitors.empty()) r += L"monitors: none found\n";
  for (size_t i = 0; i < s.monitors.size(); ++i) {
    const MonitorFacts& m = s.monitors[i];
    // Left and top are printed as signed numbers because a monitor left of or above the primary
    // one has negative coordinates. The percentage is relative to 96 dpi in integer arithmetic, so
    // 144 dpi gives 144 * 100 / 96 = 150%.
    r += L"monitor " + number(i + 1) + L": " + m.device + L" " + number(static_cast<uint64_t>(m.width)) + L"x" +
         number(static_cast<uint64_t>(m.height)) + L" at " + std::to_wstring(m.left) + L"," + std::to_wstring(m.top) +
         L", " + number(m.dpi) + L" dpi (" + number(m.dpi * 100 / 96) + L"%)" + (m.primary ? L", primary" : L"") + L"\n";
  }
}

void appendGameSearch(std::wstring& r, const DiagnosticFacts& f) {
  r += L"\n[game window search]\n";
  if (f.gameWindows.empty()) r += L"no top-level window has the game's title\n";
  for (size_t i = 0; i < f.gameWindows.size(); ++i) {
    const GameWindowFacts& w = f.gameWindows[i];
    r += L"window " + number(i + 1) + L": " + quoted(w.title) + L" class " + quoted(w.className) + L", client " +
         std::to_wstring(w.clientWidth) + L"x" + std::to_wstring(w.clientHeight) + L", " + number(w.dpi) + L" dpi, " +
         (w.visible ? L"visible" : L"hidden") + L", " + (w.owned ? L"owned" : L"unowned") +
         (w.minimised ? L", minimised" : L"") + (w.chosen ? L" -> the game window" : L" -> passed over") + L"\n";
  }
  r += L"other top-level windows: " + number(f.otherWindows) + L" (their titles are not recorded)\n";
}

void appendCapture(std::wstring& r, const DiagnosticFacts& f) {
  r += L"\n[capture]\n";
  if (!f.panelRunning) r += L"(exported from the command line: no panel was running)\n";
  r += L"usable result: " + yesNo(f.captureOk) + L"\n";
  r += L"situation: " + f.captureText + L"\n";
  r += L"advice: " + f.captureHint + L"\n";
  r += L"paused: " + yesNo(f.paused) + L"; screenshot test mode: " + yesNo(f.screenshotTestMode) + L"\n";
  r += L"grid: " + f.grid + L"\n";
  // The target is printed signed because its default is -1, which number() would turn into a huge
  // unsigned value.
  r += L"candidate cells: " + number(f.candidateCells) + L"; selected target: " + std::to_wstring(f.selectedTarget) +
       L"\n";
  r += L"candidate area picture: " + std::wstring(f.candidatePicture ? L"candidate-area.png" : L"none") + L"\n";
}

void appendGameAndRoom(std::wstring& r, const DiagnosticFacts& f) {
  r += L"\n[game]\n";
  r += L"status: " + f.sessionStatus + L"\n";
  r += L"game key: " + f.gameKey + L"\n";
  r += L"players: " + number(f.players) + L"; local slot: " + std::to_wstring(f.localSlot) + L"\n";
  r += L"\n[room]\n";
  if (!f.inRoom) {
    r += f.roomConnecting ? L"connecting\n" : L"not in a room\n";
  } else {
    r += std::wstring(f.roomConnected ? L"connected" : L"not connected") + L", " + number(f.roomMembers) +
         L"/5 members, paired: " + yesNo(f.paired) + L"\n";
  }
  r += L"status: " + f.roomStatus + L"\n";
  r += L"(the room code and the room token are never written here)\n";
}

}  // namespace

std::string systemReport(const DiagnosticFacts& f) {
  const platform::LocalTime& t = f.written;
  wchar_t stamp[40];
  std::swprintf(stamp, 40, L"%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  std::wstring r = L"QELT-SWAP diagnostics\n";
  r += L"version: " + decodeUtf8(f.version) + L"\n";
  r += L"written: " + std::wstring(stamp) + L" (local time), " +
       (f.panelRunning ? L"from the panel" : L"from the command line") + L"\n";
  appendSystem(r, f.system);
  r += L"\n[files]\n";
  r += L"settings file: " + f.settingsPath + L"\n";
  r += L"log folder: " + f.logFolder + L"\n";
  r += L"crash dump folder: " + f.crashFolder + L"\n";
  r += L"platform log root: " + f.logRoot + L"\n";
  r += L"room service: " + redactUrl(f.serviceUrl) + L"\n";
  appendGameSearch(r, f);
  appendCapture(r, f);
  appendGameAndRoom(r, f);
  // Masking runs after the last section has been appended, so a room code inside any status text,
  // title or path is caught too. An empty code changes nothing.
  r = withoutSecret(std::move(r), decodeUtf8(f.roomCode));
  std::wstring crlf;
  for (wchar_t c : r) {
    if (c == L'\n') crlf += L'\r';
    crlf += c;
  }
  return encodeUtf8(crlf);
}

std::wstring redactUrl(std::wstring_view url) {
  std::wstring out(url);
  const size_t scheme = out.find(L"://");
  const size_t host = scheme == std::wstring::npos ? 0 : scheme + 3;
  // The authority ends at the first of "/?#" or at the end of the text. The "@" is looked for only
  // inside it, so one in a path is not mistaken for the end of the credentials.
  const size_t authorityEnd = std::min(out.find_first_of(L"/?#", host), out.size());
  // Searching from the back hides a password that itself contains "@" completely.
  const size_t at = out.substr(host, authorityEnd - host).rfind(L'@');
  if (at != std::wstring::npos) out.replace(host, at, L"***");
  // Searched again in the changed text because the replacement above may have shifted positions. A
  // URL with only a fragment also ends in "?***".
  const size_t query = out.find_first_of(L"?#", host);
  if (query != std::wstring::npos) out.replace(query, std::wstring::npos, L"?***");
  return out;
}

std::wstring withoutSecret(std::wstring text, std::wstring_view secret) { return hideAll(std::move(text), secret); }
std::string withoutSecret(std::string text, std::string_view secret) { return hideAll(std::move(text), secret); }

std::string redactedSettings(std::string_view bytes) {
  std::wstring text;
  // The mark decides the decoding and is dropped, so it cannot become part of the first line or
  // its key.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
    text = decodeUtf16Le(bytes.substr(2));
  } else if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    text = decodeUtf8(bytes.substr(3));
  } else {
    text = platform::decodeAnsi(bytes);  // as the private-profile functions read a file without a mark
  }
  std::wstring out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(L'\n', start);
    // A last line without a line feed ends at the text's end; start then lies past the end and
    // stops the loop, and no line feed is added below.
    if (end == std::wstring::npos) end = text.size();
    std::wstring line = text.substr(start, end - start);
    start = end + 1;
    // The carriage return is set aside so that replacing a value cannot swallow it; each line
    // keeps the ending it had.
    const bool carriageReturn = !line.empty() && line.back() == L'\r';
    if (carriageReturn) line.pop_back();
    const size_t eq = line.find(L'=');
    // Section headers and lines without "=" are copied unchanged. A commented-out setting is still
    // treated as a key, so ";token=abc" becomes ";token=***".
    if (eq != std::wstring::npos && line.find(L'[') != 0) {
      std::wstring key;
      // Only A to Z are lowered, which is enough because the words searched for are plain ASCII.
      // They may stand anywhere in the key, so "roomToken" matches "token".
      for (wchar_t c : line.substr(0, eq)) key += c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
      const bool url = key.find(L"serviceurl") != std::wstring::npos;
      const bool secret = key.find(L"token") != std::wstring::npos || key.find(L"password") != std::wstring::npos ||
                          key.find(L"secret") != std::wstring::npos;
      if (url) line = line.substr(0, eq + 1) + redactUrl(line.substr(eq + 1));
      // Comes after the URL step so that a key matching both loses its whole value. eq is still
      // valid, as everything up to the "=" was kept.
      if (secret) line = line.substr(0, eq + 1) + L"***";
    }
    out += line;
    if (carriageReturn) out += L'\r';
    if (end < text.size()) out += L'\n';
  }
  return encodeUtf8(out);
}

std::wstring bundleFileName(const platform::LocalTime& time) {
  return L"QELT-SWAP-诊断-" + fileTimeStamp(time) + L".zip";
}

std::vector<std::wstring> folderFileNames(const std::wstring& folder) {
  std::vector<std::wstring> names;
  std::error_code ec;
  // The error_code overloads keep file system errors from throwing. A folder that cannot be opened
  // gives an empty list, and an error while advancing ends the loop with the names found so far.
  for (std::filesystem::directory_iterator it(platform::toPath(folder), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) names.push_back(platform::fromPath(it->path().filename()));
  }
  return names;
}

std::vector<ZipEntry> bundleEntries(const BundleSources& s) {
  std::vector<ZipEntry> entries;
  // A file that readWholeFile does not deliver is skipped without a trace, so one unreadable file
  // does not stop the export.
  const auto add = [&](const std::wstring& path, const std::wstring& name, size_t maxBytes) {
    std::string bytes;
    if (platform::readWholeFile(path, 1u << 16, maxBytes, bytes)) entries.push_back({encodeUtf8(name), std::move(bytes)});
  };
  const auto inFolder = [](const std::wstring& folder, const std::wstring& name) {
    return platform::fromPath(platform::toPath(folder) / platform::toPath(name));
  };
  if (!s.logFolder.empty()) {
    // The upper bound is inclusive: index 0 is the current log, 1 to kLogFilesKept are the rotated
    // ones.
    for (int i = 0; i <= kLogFilesKept; ++i) {
      const std::wstring name = appLogFileName(i);
      // Zip entry names use forward slashes, unlike the path that is read.
      add(inFolder(s.logFolder, name), L"logs/" + name, kMaxLogBytes);
    }
  }
  if (!s.crashFolder.empty()) {
    // newestDumps drops files that are not dumps and sorts the rest, so the first kDumpsExported
    // names are the most recent.
    const std::vector<std::wstring> dumps = newestDumps(folderFileNames(s.crashFolder));
    for (size_t i = 0; i < dumps.size() && i < kDumpsExported; ++i) {
      add(inFolder(s.crashFolder, dumps[i]), L"crashes/" + dumps[i], kMaxDumpBytes);
    }
  }
  std::string settings;
  if (!s.settingsPath.empty() && platform::readWholeFile(s.settingsPath, 1u << 16, 1u << 20, settings)) {
    entries.push_back({"prototype.ini", redactedSettings(settings)});
  }
  // Added unconditionally, so the list is never empty.
  entries.push_back({"system.txt", s.systemText});
  if (!s.candidatePng.empty()) entries.push_back({"candidate-area.png", s.candidatePng});
  return entries;
}

}  // namespace qelt
