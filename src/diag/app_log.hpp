// The program's own log: any thread queues a line (local time to the
// millisecond, level, area, text) and never waits for the disk; a writer
// thread appends the lines to <folder>\qelt-swap.log, which rotates at 1 MiB
// keeping qelt-swap.1.log to qelt-swap.3.log. The queue is bounded: what does
// not fit is counted and reported in one line once the writer catches up.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/platform.hpp"

namespace qelt {

enum class LogLevel { Debug, Info, Warn, Error };

inline constexpr int kLogFilesKept = 3;
// "qelt-swap.log" (index 0, the current file) or "qelt-swap.<index>.log".
std::wstring appLogFileName(int index);

struct AppLogOptions {
  std::wstring folder;                        // created when missing
  int64_t rotateBytes = 1 << 20;              // a file is rotated before it would grow past this
  int keptFiles = kLogFilesKept;              // older files kept; .1 is the newest of them
  size_t maxQueuedBytes = 1 << 20;            // lines beyond this are dropped and counted
  LogLevel minimumLevel = LogLevel::Info;
  // Test seam: the writer calls it before each batch, outside the lock.
  std::function<void()> beforeWrite;
};

// The text of a log line without its line end: "2024-05-01 12:34:56.789 INFO  [area] text". Line
// breaks and other control characters in the text become spaces; a text longer than 2000 bytes is cut
// at a character boundary and marked with "…".
std::string formatLogLine(const platform::LocalTime& time, LogLevel level, std::string_view area, std::string_view text);

// The worker object behind the program's log; tests make their own.
struct AppLog {
  std::mutex lock;
  std::condition_variable wake;
  std::thread writer;
  AppLogOptions options;
  std::string queued;          // whole lines with their line ends
  uint64_t dropped = 0;        // lines not queued or not written since the last report
  bool running = false;
  bool stopRequested = false;
  bool writing = false;        // the writer holds a batch outside the lock
  bool closed = false;         // after a crash flush: nothing more is written

  AppLog() = default;
  AppLog(const AppLog&) = delete;
  AppLog& operator=(const AppLog&) = delete;
  ~AppLog();

  // Starts the writer; false (and nothing is ever written) when it cannot run.
  bool start(AppLogOptions opts);
  // Writes what is queued and joins the writer.
  void stop();
  // Never throws and never waits for the disk.
  void add(LogLevel level, std::string_view area, std::string_view text);
  // Waits at most `patience` until the lines queued so far are written (or
  // given up); false when the time ran out.
  bool flush(std::chrono::milliseconds patience);
  // For a crash: waits at most `patience` for the writer to finish its batch,
  // then writes what is queued and one error line from the calling thread.
  // Lines added afterwards are never written; a second call writes its line.
  void flushForCrash(std::string_view area, std::string_view text, std::chrono::milliseconds patience);
  std::wstring filePath(int index) const;  // 0: the current file, 1..keptFiles: the older ones

 private:
  void run();
  bool writeBatch(platform::AppendFile& file, std::string_view batch);
  void rotate(platform::AppendFile& file);
};

// The program's log, through the functions below.
AppLog& appLog();
bool startAppLog(const std::wstring& folder);
void stopAppLog();
// The folder of the program's log, empty while it is not running.
std::wstring appLogFolder();

void logLine(LogLevel level, std::string_view area, std::string_view utf8Text);
void logLine(LogLevel level, std::string_view area, std::wstring_view text);
inline void logInfo(std::string_view area, std::string_view text) { logLine(LogLevel::Info, area, text); }
inline void logInfo(std::string_view area, std::wstring_view text) { logLine(LogLevel::Info, area, text); }
inline void logWarn(std::string_view area, std::string_view text) { logLine(LogLevel::Warn, area, text); }
inline void logWarn(std::string_view area, std::wstring_view text) { logLine(LogLevel::Warn, area, text); }
inline void logError(std::string_view area, std::string_view text) { logLine(LogLevel::Error, area, text); }
inline void logError(std::string_view area, std::wstring_view text) { logLine(LogLevel::Error, area, text); }

}  // namespace qelt
