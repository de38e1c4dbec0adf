// qelt-logdump: prints the session the log worker would publish for a log
// folder, as JSON. Support and diagnosis tool.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <exception>

#include "common/json.hpp"
#include "common/text.hpp"
#include "logs/log_files.hpp"
#include "logs/log_watcher.hpp"
#include "platform/tool_main.hpp"
#include "session_json.hpp"

using namespace qelt;

namespace {

constexpr char kUsage[] =
    "usage: qelt-logdump LOG_ROOT | --resolve INPUT | --follow LOG_ROOT\n";

// Set by the signal handler and polled by the loop in follow, which does the actual stopping.
std::atomic<bool> interrupted{false};
void onSignal(int) { interrupted = true; }

void printLine(const std::string& json) {
  std::fwrite(json.data(), 1, json.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Standard output gets a JSON line even when building throws: a session with the failed status.
// The reason goes to standard error and the exit code is 1.
int dumpOnce(const std::wstring& root) {
  try {
    printLine(sessionJson(buildSession(root)));
    return 0;
  } catch (const std::exception& e) {
    printLine(sessionJson(sessionWithStatus(status::kBuildFailed)));
    std::fprintf(stderr, "qelt-logdump: %s\n", e.what());
    return 1;
  }
}

// The exit code is 0 even for a folder that did not resolve, so callers must read "ok". "dir" is
// present only when it is true.
int resolve(const std::wstring& input) {
  ResolvedDir r = resolveLogDir(input);
  Json answer;
  answer["ok"] = r.ok;
  if (r.ok) answer["dir"] = r.dir;
  printLine(jsonLine(answer));
  return 0;
}

int follow(const std::wstring& root) {
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  LogWatcher watcher;
  watcher.setLogRoot(root);
  watcher.start();
  uint32_t seen = 0;
  GameSession session;
  while (!interrupted) {
    if (watcher.takeSnapshot(seen, session)) printLine(sessionJson(session));
    // Sets the polling pace; a signal may wait about 150 ms before the loop sees it.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  watcher.stop();
  return 0;
}

}  // namespace

int toolMain(std::vector<std::wstring> args) {
  // A single argument starting with "--" is not taken as a folder and ends at the usage text.
  if (args.size() == 2 && args[1].rfind(L"--", 0) != 0) return dumpOnce(args[1]);
  if (args.size() == 3 && args[1] == L"--resolve") return resolve(args[2]);
  if (args.size() == 3 && args[1] == L"--follow") return follow(args[2]);
  std::fputs(kUsage, stderr);
  return 2;
}
