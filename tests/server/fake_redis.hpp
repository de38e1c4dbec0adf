// Stand-ins for Redis in the service tests, on free loopback ports: a server
// that accepts and never answers, one that answers like a server of a given
// version, and a gate in front of a real redis-server that refuses what
// Redis added after 6.0, as 6.0 itself would.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qelt::test {

struct FakeRedis {
  enum class Kind { Silent, Answering, Gate60 };
  Kind kind = Kind::Silent;
  std::string version;        // Answering: what INFO reports
  uint16_t upstreamPort = 0;  // Gate60: the real server
  uint16_t port = 0;
  int listener = -1;
  std::atomic<int> accepted{0};
  std::atomic<bool> stopping{false};
  std::thread loop;

  FakeRedis() = default;
  FakeRedis(const FakeRedis&) = delete;
  FakeRedis& operator=(const FakeRedis&) = delete;
  ~FakeRedis();

  std::string url() const { return "redis://127.0.0.1:" + std::to_string(port); }
  // Waits (up to `timeoutMs`) until `count` connections came in.
  bool waitAccepted(int count, int timeoutMs) const;
};

std::unique_ptr<FakeRedis> startSilentRedis();
// PING is answered PONG, INFO with `version`, everything else OK.
std::unique_ptr<FakeRedis> startAnsweringRedis(const std::string& version);
std::unique_ptr<FakeRedis> startRedis60Gate(uint16_t upstreamPort);

// The gate's rule on one command: commands, options and script features that
// Redis 6.0 does not know are renamed so that the real server refuses them
// the way 6.0 does (an unknown command when queued, a syntax error when run).
void downgradeTo60(std::vector<std::string>& command);

}  // namespace qelt::test
