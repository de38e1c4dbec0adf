// The room service's log on standard error, one line per event: start,
// stop, reload, store failures and recoveries, refused clients (at most one
// line per address and minute); with --log-level debug each request too.
// Under systemd (JOURNAL_STREAM names standard error) a line starts with the
// journal's priority ("<4>") instead of the time. Lines never hold request
// bodies, tokens, room codes or passwords: callers pass only addresses,
// counts and the service's own texts.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qelt::server {

enum class LogLevel { Error, Warn, Info, Debug };

// "error", "warn", "info" or "debug".
std::optional<LogLevel> parseLogLevel(std::string_view text);
void setLogLevel(LogLevel level);
bool logging(LogLevel level);
void logLine(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Where lines go instead of standard error, without time or priority (for
// tests); an empty function: standard error again.
void setLogSink(std::function<void(LogLevel, std::string_view)> sink);

// What a client was refused for.
enum class Refusal {
  RequestRate,
  AnswerBytes,
  FailedJoins,
  Creations,
  RoomsFull,
  BudgetFull,
  AddressConnections,
  TotalConnections,
  TooLarge,
  Malformed,
  Count
};

// Refusals per address: the first gets a line at once, later ones within a
// minute of that line are counted and told in the address's next line (at
// its next refusal a minute on, or by flushRefusals). At most
// kRefusalLinesPerMinute such lines a minute in all; what is left out then
// is summed up in one line.
struct RefusalLog {
  static constexpr int64_t kWindowMs = 60000;
  static constexpr int kRefusalLinesPerMinute = 100;
  static constexpr size_t kMaxAddresses = 10000;

  struct Address {
    int64_t lastLineAt = 0;
    std::array<uint64_t, static_cast<size_t>(Refusal::Count)> counts{};
  };
  std::mutex mutex;
  std::unordered_map<std::string, Address> addresses;
  int64_t window = -1;  // the minute the line budget counts
  int linesInWindow = 0;
  uint64_t leftOut = 0;  // refusals without a line of their own
};

void logRefusal(RefusalLog& log, Refusal what, const std::string& address, int64_t now);
// Tells what was held back for a minute or more, and forgets quiet addresses.
void flushRefusals(RefusalLog& log, int64_t now);

// Store failures: the first gets a line, then one a minute while they go on,
// and one when the store serves again.
struct StoreLog {
  std::atomic<bool> failing{false};
  std::mutex mutex;
  int64_t lastLineAt = 0;
  uint64_t since = 0;  // failures since the last line
  uint64_t total = 0;  // failures since the store last served
};

void logStoreFailure(StoreLog& log, const std::string& why, int64_t now);
void logStoreServing(StoreLog& log);

}  // namespace qelt::server
