// The service's log: levels, one refusal line per address and minute with
// what was held back, the cap on refusal lines, and store failures.
#include "log.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace qelt::server {
namespace {

// Collects log lines for one test, each with a letter for its level. The sink holds a pointer to
// this object and serves the whole process, so the destructor takes it out and puts the level back
// to Info for the tests that follow.
struct Captured {
  std::vector<std::string> lines;
  Captured() {
    setLogSink([this](LogLevel level, std::string_view text) {
      const char* names[] = {"E ", "W ", "I ", "D "};
      // Relies on LogLevel counting up from Error at 0 to Debug at 3.
      lines.push_back(names[static_cast<int>(level)] + std::string(text));
    });
  }
  ~Captured() {
    setLogSink({});
    setLogLevel(LogLevel::Info);
  }
  // Empties the list as well, so each check sees just the lines written since the one before.
  std::vector<std::string> take() { return std::exchange(lines, {}); }
};

TEST(Log, Levels) {
  Captured c;
  EXPECT_EQ(parseLogLevel("debug"), LogLevel::Debug);
  EXPECT_EQ(parseLogLevel("warn"), LogLevel::Warn);
  EXPECT_EQ(parseLogLevel("Info"), std::nullopt);
  EXPECT_EQ(parseLogLevel("warning"), std::nullopt);
  setLogLevel(LogLevel::Warn);
  logLine(LogLevel::Error, "e %d", 1);
  logLine(LogLevel::Warn, "w %s", "2");
  logLine(LogLevel::Info, "i");
  logLine(LogLevel::Debug, "d");
  EXPECT_EQ(c.take(), (std::vector<std::string>{"E e 1", "W w 2"}));
  setLogLevel(LogLevel::Debug);
  logLine(LogLevel::Debug, "d");
  EXPECT_EQ(c.take(), (std::vector<std::string>{"D d"}));
}

TEST(Log, OneRefusalLinePerAddressAndMinute) {
  Captured c;
  RefusalLog log;
  // This is 20 s into a clock minute. The step at 59999 is past the next full minute and still
  // silent, so an address's minute runs from its own last line.
  const int64_t t = 1'700'000'000'000;
  struct Step {
    int64_t at;  // ms after t
    Refusal what;
    const char* address;
    std::vector<std::string> lines;  // written by this step
  };
  // The line at 60000 sums up the steps at 10, 20 and 59999 and its own: two for the rate, one
  // creation and one budget, four in all. The IPv6 client has its own count and minute.
  const std::vector<Step> steps = {
      {0, Refusal::RequestRate, "198.51.100.7", {"W refused 198.51.100.7: over the request rate"}},
      {10, Refusal::RequestRate, "198.51.100.7", {}},
      {20, Refusal::Creations, "198.51.100.7", {}},
      {30,
       Refusal::AddressConnections,
       "2001:db8:1:2::/64",
       {"W refused 2001:db8:1:2::/64: its connections at the per-address cap"}},
      {59999, Refusal::RequestRate, "198.51.100.7", {}},
      {60000,
       Refusal::BudgetFull,
       "198.51.100.7",
       {"W refused 198.51.100.7 4 times since its last line: 2 over the request rate, 1 too many rooms created, 1 "
        "room budget reserved (--max-room-bytes)"}},
      {60001, Refusal::Malformed, "", {"W refused an unknown address: malformed request"}},
  };
  for (const Step& s : steps) {
    logRefusal(log, s.what, s.address, t + s.at);
    EXPECT_EQ(c.take(), s.lines) << "at " << s.at;
  }
  // What came after a line is told by the flush once its minute is over.
  logRefusal(log, Refusal::FailedJoins, "198.51.100.7", t + 70000);
  flushRefusals(log, t + 119999);
  EXPECT_EQ(c.take(), std::vector<std::string>{});
  flushRefusals(log, t + 120000);
  EXPECT_EQ(c.take(), std::vector<std::string>{"W refused 198.51.100.7: too many failed joins"});
  // Quiet addresses are forgotten a minute after their line.
  flushRefusals(log, t + 200000);
  EXPECT_TRUE(log.addresses.empty());

  // Refusals are warnings, so at this level none is written.
  setLogLevel(LogLevel::Error);
  logRefusal(log, Refusal::RequestRate, "198.51.100.8", t + 300000);
  EXPECT_EQ(c.take(), std::vector<std::string>{});
}

TEST(Log, RefusalLinesAreCappedPerMinute) {
  Captured c;
  RefusalLog log;
  const int64_t t = 1'700'000'020'000;  // 40 s into a minute
  for (int i = 0; i < 130; ++i) logRefusal(log, Refusal::RequestRate, "10.0.0." + std::to_string(i), t);
  // The same addresses again, each within its minute. These repeats do not add to the 30 left out,
  // which are the first round's 130 less the 100 written.
  for (int i = 0; i < 130; ++i) logRefusal(log, Refusal::RequestRate, "10.0.0." + std::to_string(i), t + 1);
  EXPECT_EQ(c.take().size(), 100u);
  flushRefusals(log, t + 20000);  // the next minute
  std::vector<std::string> lines = c.take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "W 30 more refusals left out of the log in the last minute (over 100 lines)");
}

TEST(Log, StoreFailuresAndRecovery) {
  Captured c;
  StoreLog log;
  const int64_t t = 1'700'000'000'000;
  // With no failure before it, serving is not news and writes nothing.
  logStoreServing(log);
  EXPECT_EQ(c.take(), std::vector<std::string>{});
  logStoreFailure(log, "redis: Connection refused", t);
  logStoreFailure(log, "redis: Connection refused", t + 1000);
  logStoreFailure(log, "redis: Connection refused", t + 30000);
  EXPECT_EQ(c.take(), std::vector<std::string>{"E store failing: redis: Connection refused"});
  // A minute after the first line, the failures at 1000, 30000 and 60000 make three. The recovery
  // line counts the whole outage, four with the first, and clears it, so the second call is
  // silent.
  logStoreFailure(log, "redis: Connection refused", t + 60000);
  EXPECT_EQ(c.take(), std::vector<std::string>{
                          "E store still failing: redis: Connection refused (3 failures since the last line)"});
  logStoreServing(log);
  logStoreServing(log);
  EXPECT_EQ(c.take(), std::vector<std::string>{"I store serving again after 4 failed requests and checks"});
}

}  // namespace
}  // namespace qelt::server
