// A session from a small folder of fuzzed files: buildSession gives what
// reading each whole file, keeping every time-keyed line, sorting and
// interpreting gives (or fails with the same kind of error), whatever the
// files hold.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "logs/interpreter.hpp"
#include "logs/log_files.hpp"
#include "platform/platform.hpp"

namespace {

using namespace qelt;
namespace fs = std::filesystem;

// Files 0 and 2 of an input pick from the first four names, files 1 and 3 from the last four, so a
// name can repeat only within its half. Reordering the list changes what existing inputs mean.
const char* const kNames[] = {
    "corelog.log", "corelog26-12-16.log", "Main_2026-12-15_20-00-00.log", "DxWorker.dll_2026-12-15.log",
    "Main_x.log",  "corelog-b.log",       "DxWorker.dll_b.log",           "readme.txt"};

// The process id keeps fuzzers running side by side out of each other's folder, which is wiped for
// each input.
const fs::path& root() {
  static const fs::path dir = fs::temp_directory_path() / ("qelt-fuzz-folder-" + std::to_string(::getpid()));
  return dir;
}

struct Outcome {
  bool failed = false;
  GameSession session;
};

// Players are compared by position, so the same players in another order count as a difference.
// The size check must come before the loop, which indexes both vectors up to a's length.
bool same(const GameSession& a, const GameSession& b) {
  if (a.sessionDir != b.sessionDir || a.gameStartKey != b.gameStartKey || a.statusText != b.statusText ||
      a.ended != b.ended || a.localUserId != b.localUserId || a.localSlot != b.localSlot ||
      a.players.size() != b.players.size()) {
    return false;
  }
  for (size_t i = 0; i < a.players.size(); ++i) {
    const PlayerRecord& p = a.players[i];
    const PlayerRecord& q = b.players[i];
    if (p.userId != q.userId || p.heroId != q.heroId || p.playerId != q.playerId || p.slotId != q.slotId ||
        p.teamId != q.teamId || p.colorIndex != q.colorIndex || p.name != q.name || p.heroName != q.heroName) {
      return false;
    }
  }
  return true;
}

Outcome referenceBuild(const fs::path& session) {
  Outcome out;
  out.session.sessionDir = platform::fromPath(session);
  std::vector<LogLine> classes[3];
  bool someUnreadable = false;
  for (const auto& entry : fs::directory_iterator(session)) {
    const std::string name = entry.path().filename().string();
    // rfind at position 0 is a starts-with test. The numbers index classes in the order
    // interpretLogs takes them; readme.txt gets -1 and is skipped.
    int cls = name.rfind("corelog", 0) == 0         ? 0
              : name.rfind("DxWorker.dll_", 0) == 0 ? 2
              : name.rfind("Main_", 0) == 0         ? 1
                                                    : -1;
    if (cls < 0) continue;
    LogFileLines file = readLogFile(platform::fromPath(entry.path()), L"20261215");
    if (!file.readable) someUnreadable = true;
    for (LogLine& l : file.lines) classes[cls].push_back(std::move(l));
  }
  for (auto& lines : classes) {
    std::stable_sort(lines.begin(), lines.end(), [](const LogLine& a, const LogLine& b) { return a.key < b.key; });
  }
  try {
    interpretLogs(out.session, classes[0], classes[1], classes[2], someUnreadable);
  } catch (const LogNumberError&) {
    out.failed = true;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Layout: one byte of names, then up to four files separated by "@@@".
  if (size < 1) return 0;
  const unsigned names = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::error_code ec;
  // Files are opened for appending below, so leftovers of the previous input would mix into this
  // one.
  fs::remove_all(root(), ec);
  // buildSession is given root() and has to reach this folder two levels down; the reference reads
  // it directly.
  const fs::path session = root() / "g" / "W3L_2026-12-15_20-00-00";
  fs::create_directories(session);
  size_t pos = 0;
  // pos may equal the size: "ab@@@" gives a first file "ab" and an empty second one.
  for (int i = 0; i < 4 && pos <= rest.size(); ++i) {
    size_t sep = rest.find("@@@", pos);
    const size_t end = sep == std::string_view::npos ? rest.size() : sep;
    // Two bits per file, plus 4 for odd files: names 0x06 gives index 2 for file 0 and 1 + 4 = 5,
    // corelog-b.log, for file 1.
    const char* name = kNames[(names >> (i * 2) & 3) + (i % 2) * 4];
    // Two sections with the same name are joined in one file. The temporary stream closes at the
    // end of the statement, before anything reads the folder.
    std::ofstream(session / name, std::ios::binary | std::ios::app)
        .write(rest.data() + pos, static_cast<std::streamsize>(end - pos));
    if (sep == std::string_view::npos) break;
    pos = sep + 3;
  }

  Outcome got;
  try {
    got.session = buildSession(platform::fromPath(root()));
  } catch (const LogNumberError&) {
    got.failed = true;
  }
  const Outcome expected = referenceBuild(session);
  if (got.failed != expected.failed) std::abort();
  // Contents are compared only when both builds succeeded, since a failed one has no finished
  // session.
  if (!got.failed && !same(got.session, expected.session)) std::abort();
  return 0;
}
