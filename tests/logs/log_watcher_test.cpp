/*
 * Drives the background log watcher with build functions supplied by the tests, so failures and
 * timing are under their control. Setting a root publishes a placeholder at once; after start, a
 * worker thread calls build and publishes the result, and takeSnapshot hands over what is newer
 * than the caller's seen number. Each test sets interval and build before start. Where a wake-up
 * is tested the interval is an hour, so a lost one cannot be hidden by the next regular build.
 */
#include "logs/log_watcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace qelt {
namespace {

using namespace std::chrono_literals;

// Waits for the next snapshot the UI would see.
GameSession nextSnapshot(LogWatcher& w, uint32_t& seen) {
  GameSession s;
  // Gives up after about five seconds (1000 times 5 ms) and returns an empty session, so the
  // caller's comparison fails instead of hanging.
  for (int i = 0; i < 1000 && !w.takeSnapshot(seen, s); ++i) std::this_thread::sleep_for(5ms);
  return s;
}

TEST(LogWatcher, PlaceholdersAndSnapshots) {
  LogWatcher w;
  uint32_t seen = 0;
  GameSession s;
  EXPECT_FALSE(w.takeSnapshot(seen, s));
  w.setLogRoot(L"");
  ASSERT_TRUE(w.takeSnapshot(seen, s));
  EXPECT_EQ(s.statusText, L"菜单 → 11 平台路径，选择安装目录");
  // A marker value: if a refused take wrote to its output, the text would change.
  s.statusText = L"untouched";
  EXPECT_FALSE(w.takeSnapshot(seen, s));
  EXPECT_EQ(s.statusText, L"untouched");
  w.setLogRoot(L"/somewhere");
  ASSERT_TRUE(w.takeSnapshot(seen, s));
  EXPECT_EQ(s.statusText, L"正在读取 11 平台日志…");
}

// One step after 0xFFFFFFFF the counter is 0. Snapshots must therefore be compared for inequality;
// a greater-than test would miss this one.
TEST(LogWatcher, GenerationWrapIsAChange) {
  LogWatcher w;
  w.generation = 0xFFFFFFFFu;
  uint32_t seen = 0xFFFFFFFFu;
  w.setLogRoot(L"x");
  GameSession s;
  EXPECT_TRUE(w.takeSnapshot(seen, s));
  EXPECT_EQ(seen, 0u);
}

TEST(LogWatcher, PublishesEveryBuildAndSurvivesFailures) {
  LogWatcher w;
  w.interval = 10ms;
  std::atomic<int> calls{0};
  std::atomic<bool> failureTaken{false};
  w.build = [&](const std::wstring& root) {
    // Thrown on the worker thread, where an exception that escaped would end the process. The
    // worker has to turn it into a status and build again.
    if (++calls == 1) throw std::runtime_error("boom");
    // Hold the next build until the failure was taken, so a busy machine cannot publish over it first.
    for (int i = 0; i < 2000 && !failureTaken; ++i) std::this_thread::sleep_for(5ms);
    GameSession s;
    s.statusText = L"built " + root;
    return s;
  };
  w.setLogRoot(L"r");
  w.start();
  uint32_t seen = 0;
  GameSession s = nextSnapshot(w, seen);
  // The placeholder may be seen first; then the failure, then real builds.
  if (s.statusText == L"正在读取 11 平台日志…") s = nextSnapshot(w, seen);
  failureTaken = true;
  EXPECT_EQ(s.statusText, L"日志读取异常，正在重试");
  EXPECT_TRUE(s.players.empty());
  s = nextSnapshot(w, seen);
  EXPECT_EQ(s.statusText, L"built r");
  s = nextSnapshot(w, seen);
  EXPECT_EQ(s.statusText, L"built r");  // published again though nothing changed
  w.stop();
}

TEST(LogWatcher, BuildForAReplacedRootIsNeverPublished) {
  LogWatcher w;
  w.interval = 1h;
  std::promise<void> started, release;
  // A shared future can be copied along with the lambda that captures it; a plain future can only
  // be moved.
  auto releaseFuture = release.get_future().share();
  w.build = [&, releaseFuture](const std::wstring& root) {
    if (root == L"old") {
      // A promise can be set once, so a second build for the old root would throw here.
      started.set_value();
      releaseFuture.wait();
    }
    GameSession s;
    s.statusText = L"built " + root;
    return s;
  };
  w.setLogRoot(L"old");
  w.start();
  started.get_future().wait();
  // The root changes while the old build is held at its wait. Its result, finished after release,
  // must be dropped and a build for the new root must follow without waiting out the hour.
  w.setLogRoot(L"new");
  uint32_t seen = 0;
  GameSession s;
  ASSERT_TRUE(w.takeSnapshot(seen, s));
  EXPECT_EQ(s.statusText, L"正在读取 11 平台日志…");
  release.set_value();
  s = nextSnapshot(w, seen);
  EXPECT_EQ(s.statusText, L"built new");
  w.stop();
}

TEST(LogWatcher, StopWakesAWaitingWorkerAndIsIdempotent) {
  LogWatcher w;
  w.interval = 1h;
  std::atomic<int> calls{0};
  w.build = [&](const std::wstring&) {
    ++calls;
    return GameSession{};
  };
  w.setLogRoot(L"r");
  w.start();
  uint32_t seen = 0;
  // This may be just the placeholder, so the loop after it waits until build has really been
  // called.
  nextSnapshot(w, seen);
  while (calls == 0) std::this_thread::sleep_for(1ms);
  w.stop();  // would block for an hour if the wait were not woken
  w.stop();
  EXPECT_FALSE(w.thread.joinable());
}

TEST(LogWatcher, SetLogRootWakesTheWorkerForANewBuild) {
  LogWatcher w;
  w.interval = 1h;
  w.build = [](const std::wstring& root) {
    GameSession s;
    s.statusText = root;
    return s;
  };
  w.setLogRoot(L"a");
  w.start();
  uint32_t seen = 0;
  GameSession s;
  // Passes over the placeholder and waits for the first real build, so that only the change of
  // root can bring about the next one.
  do s = nextSnapshot(w, seen); while (s.statusText != L"a");
  w.setLogRoot(L"b");
  do s = nextSnapshot(w, seen); while (s.statusText == L"正在读取 11 平台日志…");
  EXPECT_EQ(s.statusText, L"b");
  w.stop();
}

}  // namespace
}  // namespace qelt
