/*
 * Formats log lines and writes them to standard error or to a sink, and thins out repeated
 * refusals and store failures before they get that far. The refusal and store functions update
 * their caller's RefusalLog or StoreLog under its mutex, build the text there and pass it to
 * logLine after unlocking, so slow output doesn't hold up other threads' counting. Times come in
 * as milliseconds from the caller. Level and sink are shared by the whole process.
 */
#include "log.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <numeric>
#include <vector>

namespace qelt::server {

namespace {

std::atomic<int> gLevel{static_cast<int>(LogLevel::Info)};
// Guards gSink and stays locked while the sink runs, so a sink must not call logLine or setLogSink
// itself.
std::mutex gSinkMutex;
std::function<void(LogLevel, std::string_view)> gSink;

// Indexed by LogLevel, as is kJournalPriority: both must keep the enum's order.
const char* const kLevelNames[] = {"error", "warn", "info", "debug"};
const char kJournalPriority[] = {'3', '4', '6', '7'};  // err, warning, info, debug

const char* const kRefusalNames[] = {
    "over the request rate",
    "over the answer bytes rate",
    "too many failed joins",
    "too many rooms created",
    "no room left (--max-rooms)",
    "room budget reserved (--max-room-bytes)",
    "its connections at the per-address cap",
    "connections at the cap in all",
    "request too large",
    "malformed request",
};
// Checks the number of names only; their order has to follow Refusal by hand.
static_assert(std::size(kRefusalNames) == static_cast<size_t>(Refusal::Count));

// systemd names the journal's stream in JOURNAL_STREAM ("DEV:INODE"); a
// standard error that is that stream gets priorities, the journal the time.
bool toJournal() {
  // Worked out once, at the first line written to standard error, and kept for the life of the
  // process.
  static const bool journal = [] {
    const char* stream = std::getenv("JOURNAL_STREAM");
    struct stat st {};
    unsigned long long dev = 0, ino = 0;
    return stream && std::sscanf(stream, "%llu:%llu", &dev, &ino) == 2 && fstat(STDERR_FILENO, &st) == 0 &&
           st.st_dev == dev && st.st_ino == ino;
  }();
  return journal;
}

std::string utcNow() {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t t = system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[40];
  size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  std::snprintf(text + n, sizeof text - n, ".%03dZ",
                static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000));
  return text;
}

void writeAll(const std::string& line) {
  size_t done = 0;
  while (done < line.size()) {
    // A write may take only part of the line, so the loop goes on from what is done.
    ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) return;  // nowhere to write: the service goes on
    done += static_cast<size_t>(n);
  }
}

// A single refusal is named without a count. Three rate refusals and one failed join give "refused
// X 4 times since its last line: 3 over the request rate, 1 too many failed joins".
std::string refusalLine(const std::string& address, const RefusalLog::Address& a) {
  std::string who = address.empty() ? "an unknown address" : address;
  uint64_t total = std::accumulate(a.counts.begin(), a.counts.end(), uint64_t{0});
  if (total == 1)
    for (size_t i = 0; i < a.counts.size(); ++i)
      if (a.counts[i]) return "refused " + who + ": " + kRefusalNames[i];
  std::string line = "refused " + who + " " + std::to_string(total) + " times since its last line:";
  const char* separator = " ";
  for (size_t i = 0; i < a.counts.size(); ++i) {
    if (!a.counts[i]) continue;
    line += separator + std::to_string(a.counts[i]) + " " + kRefusalNames[i];
    separator = ", ";
  }
  return line;
}

// Starts a new minute for the line budget, telling what the last one left out.
void rollWindow(RefusalLog& log, int64_t now, std::vector<std::string>& lines) {
  // Minutes are fixed slices of the clock, not spans since the last line: 125000 ms falls in
  // window 2, which ends at 180000.
  int64_t window = now / RefusalLog::kWindowMs;
  if (window == log.window) return;
  if (log.leftOut)
    lines.push_back(std::to_string(log.leftOut) + " more refusals left out of the log in the last minute (over " +
                    std::to_string(RefusalLog::kRefusalLinesPerMinute) + " lines)");
  log.window = window;
  log.linesInWindow = 0;
  log.leftOut = 0;
}

// The caller holds log.mutex. With the budget spent, the address's counts move to leftOut instead
// of a line; either way they are cleared and its minute starts again, so no refusal is told twice.
void takeLine(RefusalLog& log, const std::string& address, RefusalLog::Address& a, int64_t now,
              std::vector<std::string>& lines) {
  rollWindow(log, now, lines);
  if (log.linesInWindow < RefusalLog::kRefusalLinesPerMinute) {
    ++log.linesInWindow;
    lines.push_back(refusalLine(address, a));
  } else {
    log.leftOut += std::accumulate(a.counts.begin(), a.counts.end(), uint64_t{0});
  }
  a.counts = {};
  a.lastLineAt = now;
}

void logAll(const std::vector<std::string>& lines) {
  for (const std::string& l : lines) logLine(LogLevel::Warn, "%s", l.c_str());
}

}  // namespace

std::optional<LogLevel> parseLogLevel(std::string_view text) {
  for (size_t i = 0; i < std::size(kLevelNames); ++i)
    if (text == kLevelNames[i]) return static_cast<LogLevel>(i);
  return std::nullopt;
}

void setLogLevel(LogLevel level) { gLevel = static_cast<int>(level); }

bool logging(LogLevel level) { return static_cast<int>(level) <= gLevel.load(std::memory_order_relaxed); }

void logLine(LogLevel level, const char* format, ...) {
  if (!logging(level)) return;
  va_list args;
  va_start(args, format);
  va_list again;
  // The first vsnprintf, which only measures, uses up args; the second needs its own copy.
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  {
    std::lock_guard lock(gSinkMutex);
    if (gSink) return gSink(level, text);
  }
  int i = static_cast<int>(level);
  std::string line = toJournal() ? std::string{'<', kJournalPriority[i], '>'}
                                 : utcNow() + " " + kLevelNames[i] + (level == LogLevel::Info ? "  " : " ");
  writeAll(line + text + "\n");
}

// Waits for a sink call in progress, so the old sink is not called again once this returns.
void setLogSink(std::function<void(LogLevel, std::string_view)> sink) {
  std::lock_guard lock(gSinkMutex);
  gSink = std::move(sink);
}

void logRefusal(RefusalLog& log, Refusal what, const std::string& address, int64_t now) {
  if (!logging(LogLevel::Warn)) return;
  std::vector<std::string> lines;
  {
    std::lock_guard lock(log.mutex);
    auto it = log.addresses.find(address);
    if (it == log.addresses.end()) {
      if (log.addresses.size() >= RefusalLog::kMaxAddresses) {
        // With the table full, a new address is only counted in leftOut. The window rolls first so
        // that the refusal counts towards the current minute.
        rollWindow(log, now, lines);
        ++log.leftOut;
      } else {
        // Dated a minute back, so that the first refusal is due at once. After a line at 0 s,
        // refusals at 10 s and 30 s are held, and one at 60 s brings a line telling 3.
        it = log.addresses.emplace(address, RefusalLog::Address{now - RefusalLog::kWindowMs, {}}).first;
      }
    }
    if (it != log.addresses.end()) {
      ++it->second.counts[static_cast<size_t>(what)];
      if (now - it->second.lastLineAt >= RefusalLog::kWindowMs) takeLine(log, address, it->second, now, lines);
    }
  }
  logAll(lines);
}

void flushRefusals(RefusalLog& log, int64_t now) {
  std::vector<std::string> lines;
  {
    std::lock_guard lock(log.mutex);
    // Rolls even if no address is due, so the left-out summary doesn't wait for another refusal.
    rollWindow(log, now, lines);
    for (auto it = log.addresses.begin(); it != log.addresses.end();) {
      RefusalLog::Address& a = it->second;
      bool due = now - a.lastLineAt >= RefusalLog::kWindowMs;
      bool held = std::any_of(a.counts.begin(), a.counts.end(), [](uint64_t n) { return n > 0; });
      if (due && held) takeLine(log, it->first, a, now, lines);
      // held was read before takeLine cleared the counts, so an address that just had its turn
      // stays, and goes a minute or more later if nothing new came in.
      if (due && !held)
        it = log.addresses.erase(it);
      else
        ++it;
    }
  }
  logAll(lines);
}

void logStoreFailure(StoreLog& log, const std::string& why, int64_t now) {
  std::string line;
  {
    std::lock_guard lock(log.mutex);
    ++log.total;
    // Counted before the text is built, so the number includes this failure: after a line at 0 s,
    // failures at 20, 40 and 60 s give "3 failures".
    ++log.since;
    if (!log.failing)
      line = "store failing: " + why;
    else if (now - log.lastLineAt >= 60000)
      line = "store still failing: " + why + " (" + std::to_string(log.since) + " failures since the last line)";
    else
      return;
    log.failing = true;
    log.lastLineAt = now;
    log.since = 0;
  }
  logLine(LogLevel::Error, "%s", line.c_str());
}

void logStoreServing(StoreLog& log) {
  // Skips the mutex while the store is healthy. The second check, under the lock, lets only one of
  // several concurrent callers report the recovery.
  if (!log.failing.load(std::memory_order_relaxed)) return;
  uint64_t failures = 0;
  {
    std::lock_guard lock(log.mutex);
    if (!log.failing) return;
    log.failing = false;
    failures = log.total;
    log.total = 0;
    log.since = 0;
  }
  logLine(LogLevel::Info, "store serving again after %llu failed requests and checks",
          static_cast<unsigned long long>(failures));
}

}  // namespace qelt::server
