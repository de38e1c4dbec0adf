// How it works: the worker copies the root under the lock, builds without it,
// and publishes only if the root is still the same, so a build for a replaced
// root never reaches the UI. Every finished build is published (generation+1)
// whether or not anything changed; the UI compares copies itself.
#include "logs/log_watcher.hpp"

#include "diag/app_log.hpp"
#include "logs/log_files.hpp"

namespace qelt {
namespace {

// A failing build is tried again every 2 s: the program's log hears of each failure once.
void logFailureOnce(std::exception_ptr error, std::string& last) {
  std::string what = "an exception of an unknown type";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  if (what != last) logError("logs", "the session could not be built: " + what);
  last = std::move(what);
}

}  // namespace

LogWatcher::LogWatcher() : build(buildSession) {}

LogWatcher::~LogWatcher() { stop(); }

void LogWatcher::setLogRoot(std::wstring path) {
  std::lock_guard lock(mutex);
  published = sessionWithStatus(path.empty() ? status::kNoLogRoot : status::kReading);
  logRoot = std::move(path);
  ++generation;
  wake.notify_all();
}

void LogWatcher::start() { thread = std::thread([this] { run(); }); }

bool LogWatcher::takeSnapshot(uint32_t& lastSeen, GameSession& out) {
  std::lock_guard lock(mutex);
  if (lastSeen == generation) return false;
  out = published;
  lastSeen = generation;
  return true;
}

void LogWatcher::stop() {
  {
    std::lock_guard lock(mutex);
    stopRequested = true;
    wake.notify_all();
  }
  if (thread.joinable()) thread.join();
}

void LogWatcher::run() {
  std::string lastFailure;
  std::unique_lock lock(mutex);
  while (!stopRequested) {
    std::wstring root = logRoot;
    lock.unlock();
    GameSession s;
    try {
      s = build(root);
      lastFailure.clear();
    } catch (...) {
      s = sessionWithStatus(status::kBuildFailed);
      try {
        logFailureOnce(std::current_exception(), lastFailure);
      } catch (...) {
      }
    }
    lock.lock();
    if (logRoot != root) continue;  // the root changed while building: build for the new one now
    published = std::move(s);
    ++generation;
    if (stopRequested) break;
    wake.wait_for(lock, interval);
  }
}

}  // namespace qelt
