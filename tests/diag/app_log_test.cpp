#include "diag/app_log.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace qelt {
namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "a line without its line end";
  return lines;
}

// The text after "] " of a line.
std::string textOf(const std::string& line) { return line.substr(line.find("] ") + 2); }

TEST(AppLog, FormatsOneLine) {
  const platform::LocalTime t{2024, 5, 1, 9, 3, 7, 45};
  struct Case {
    LogLevel level;
    std::string area, text, expected;
  } cases[] = {
      {LogLevel::Info, "start", "QELT-SWAP 0.4.1", "2024-05-01 09:03:07.045 INFO  [start] QELT-SWAP 0.4.1"},
      {LogLevel::Warn, "room", "状态：连接失败", "2024-05-01 09:03:07.045 WARN  [room] 状态：连接失败"},
      {LogLevel::Error, "crash", "a\r\nb\tc\x7f", "2024-05-01 09:03:07.045 ERROR [crash] a  b c "},
      {LogLevel::Debug, "x\ny", "", "2024-05-01 09:03:07.045 DEBUG [x y] "},
  };
  for (const Case& c : cases) EXPECT_EQ(formatLogLine(t, c.level, c.area, c.text), c.expected) << c.text;
}

TEST(AppLog, CutsALongTextAtACharacterBoundary) {
  std::string text;
  for (int i = 0; i < 700; ++i) text += "诊";  // 3 bytes each: 2100 bytes
  const std::string line = formatLogLine({2024, 1, 1, 0, 0, 0, 0}, LogLevel::Info, "a", text);
  std::string kept;
  for (int i = 0; i < 666; ++i) kept += "诊";  // 1998 bytes: the 667th would cross 2000
  EXPECT_EQ(textOf(line), kept + "…");
}

struct Fixture : ::testing::Test {
  test::TempDir dir;
  AppLogOptions options() {
    AppLogOptions o;
    o.folder = dir.wide() + L"/logs";
    return o;
  }
  fs::path file(const char* name) { return dir.path() / "logs" / name; }
};

using AppLogFiles = Fixture;

TEST_F(AppLogFiles, RotatesBeforeAFileWouldPassTheSizeKeepingThreeOlderOnes) {
  AppLogOptions o = options();
  o.rotateBytes = 1000;
  AppLog log;
  ASSERT_TRUE(log.start(o));
  for (int i = 0; i < 200; ++i) log.add(LogLevel::Info, "test", "line " + std::to_string(i));
  log.stop();

  EXPECT_FALSE(fs::exists(file("qelt-swap.4.log")));
  std::vector<std::string> all;
  for (const char* name : {"qelt-swap.3.log", "qelt-swap.2.log", "qelt-swap.1.log", "qelt-swap.log"}) {
    ASSERT_TRUE(fs::exists(file(name))) << name;
    const std::string text = readText(file(name));
    EXPECT_LE(text.size(), 1000u) << name;
    if (std::string(name) != "qelt-swap.log") {
      EXPECT_GT(text.size(), 900u) << name << " was rotated before it was full";
    }
    for (const std::string& line : linesOf(text)) all.push_back(textOf(line));
  }
  // The kept lines are the newest ones, in order and without a gap.
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back(), "line 199");
  const int first = std::stoi(all.front().substr(5));
  EXPECT_GT(first, 0) << "nothing was rotated away";
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], "line " + std::to_string(first + static_cast<int>(i)));
}

TEST_F(AppLogFiles, GoesOnWithTheFileOfTheLastRunAndRotatesItWhenFull) {
  test::writeBytes(file("qelt-swap.log"), std::string(990, 'x') + "\r\n");
  AppLogOptions o = options();
  o.rotateBytes = 1000;
  AppLog log;
  ASSERT_TRUE(log.start(o));
  log.add(LogLevel::Info, "start", "second run");
  log.stop();
  EXPECT_EQ(readText(file("qelt-swap.1.log")), std::string(990, 'x') + "\r\n");
  const std::vector<std::string> lines = linesOf(readText(file("qelt-swap.log")));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(textOf(lines[0]), "second run");
}

TEST_F(AppLogFiles, ALineLongerThanAWholeFileIsWrittenWhole) {
  AppLogOptions o = options();
  o.rotateBytes = 100;
  AppLog log;
  ASSERT_TRUE(log.start(o));
  log.add(LogLevel::Info, "a", "short");
  log.add(LogLevel::Info, "a", std::string(300, 'y'));
  log.add(LogLevel::Info, "a", "after");
  log.stop();
  EXPECT_EQ(textOf(linesOf(readText(file("qelt-swap.2.log"))).at(0)), "short");
  EXPECT_EQ(textOf(linesOf(readText(file("qelt-swap.1.log"))).at(0)), std::string(300, 'y'));
  EXPECT_EQ(textOf(linesOf(readText(file("qelt-swap.log"))).at(0)), "after");
}

TEST_F(AppLogFiles, LinesBelowTheLevelAreLeftOut) {
  AppLog log;
  ASSERT_TRUE(log.start(options()));
  log.add(LogLevel::Debug, "a", "detail");
  log.add(LogLevel::Warn, "a", "shown");
  log.stop();
  const std::vector<std::string> lines = linesOf(readText(file("qelt-swap.log")));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(textOf(lines[0]), "shown");
}

// The writer is held in its first write until every line has been added:
// adding never waits for it, the bounded queue drops what does not fit, and
// the writer says how many once it goes on.
TEST_F(AppLogFiles, AddingNeverWaitsForTheWriterAndCountsWhatTheFullQueueDrops) {
  std::mutex m;
  std::condition_variable cv;
  bool released = false, first = true, releasedByTest = false;
  AppLogOptions o = options();
  o.maxQueuedBytes = 2000;
  o.beforeWrite = [&] {
    std::unique_lock g(m);
    if (!std::exchange(first, false)) return;
    // A generous limit, only so that a writer the test never releases fails the test instead of hanging it.
    releasedByTest = cv.wait_for(g, std::chrono::seconds(120), [&] { return released; });
  };
  AppLog log;
  ASSERT_TRUE(log.start(o));
  const int total = 1000;
  for (int i = 0; i < total; ++i) log.add(LogLevel::Info, "q", "line " + std::to_string(i));
  {
    std::lock_guard g(m);
    released = true;
  }
  cv.notify_all();
  log.stop();
  EXPECT_TRUE(releasedByTest) << "adding lines waited for the writer";

  // Every line is either written, in order, or counted in a note; how the
  // writer's batches fell decides only where the gaps and notes are.
  int written = 0, dropped = 0, notes = 0, last = -1;
  for (const std::string& line : linesOf(readText(file("qelt-swap.log")))) {
    const std::string text = textOf(line);
    if (text.rfind("line ", 0) == 0) {
      const int n = std::stoi(text.substr(5));
      EXPECT_GT(n, last) << "out of order: " << text;
      last = n;
      ++written;
    } else {
      ASSERT_NE(line.find(" WARN  [log] "), std::string::npos) << line;
      ASSERT_EQ(text.substr(text.find(' ')), " lines dropped") << line;
      dropped += std::stoi(text);
      ++notes;
    }
  }
  EXPECT_GE(notes, 1);
  EXPECT_EQ(written + dropped, total);
  EXPECT_LT(written, 100) << "the queue held more than its bound";
}

TEST_F(AppLogFiles, AFolderThatCannotBeMadeDisturbsNothing) {
  test::writeBytes(dir.path() / "logs", "a file where the folder should be");
  AppLog log;
  ASSERT_TRUE(log.start(options()));
  for (int i = 0; i < 100; ++i) log.add(LogLevel::Error, "a", "nowhere to go");
  EXPECT_TRUE(log.flush(std::chrono::seconds(60)));
  log.stop();
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "logs"));
}

TEST_F(AppLogFiles, ACrashFlushWritesTheQueueAndItsLineAndThenNothingMore) {
  AppLog log;
  ASSERT_TRUE(log.start(options()));
  log.add(LogLevel::Info, "a", "before");
  log.flushForCrash("crash", "access violation", std::chrono::seconds(5));
  log.add(LogLevel::Info, "a", "after");
  log.flushForCrash("crash", "dump failed", std::chrono::seconds(5));
  log.stop();
  const std::vector<std::string> lines = linesOf(readText(file("qelt-swap.log")));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(textOf(lines[0]), "before");
  EXPECT_NE(lines[1].find(" ERROR [crash] access violation"), std::string::npos);
  EXPECT_EQ(textOf(lines[2]), "dump failed");
}

TEST_F(AppLogFiles, NothingIsWrittenBeforeStartOrAfterStop) {
  AppLog log;
  log.add(LogLevel::Info, "a", "too early");
  ASSERT_TRUE(log.start(options()));
  log.add(LogLevel::Info, "a", "in time");
  log.stop();
  log.add(LogLevel::Info, "a", "too late");
  log.stop();
  const std::vector<std::string> lines = linesOf(readText(file("qelt-swap.log")));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(textOf(lines[0]), "in time");
}

}  // namespace
}  // namespace qelt
