// The log worker: rebuilds the GameSession about every 2 seconds on its own
// thread and hands copies to the UI thread, keyed by a generation counter.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "logs/session.hpp"

namespace qelt {

struct LogWatcher {
  std::thread thread;
  std::mutex mutex;
  std::condition_variable wake;
  bool stopRequested = false;
  std::wstring logRoot;
  uint32_t generation = 0;
  GameSession published;

  // Seams for tests: the build and the wait between builds.
  std::function<GameSession(const std::wstring&)> build;
  std::chrono::milliseconds interval{2000};

  LogWatcher();
  ~LogWatcher();
  LogWatcher(const LogWatcher&) = delete;
  LogWatcher& operator=(const LogWatcher&) = delete;

  void setLogRoot(std::wstring path);
  void start();
  bool takeSnapshot(uint32_t& lastSeen, GameSession& out);
  void stop();

 private:
  void run();
};

}  // namespace qelt
