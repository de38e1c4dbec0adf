// Counters the service exports in the Prometheus text format: room requests
// by operation and status, HTTP answers by code, request latency, the rooms'
// bytes and connections.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "room_store.hpp"

namespace qelt::server {

enum class ApiOp { Create, Join, Sync, Leave, Invalid, Count };
inline constexpr int kStatusSlots = 8;  // protocol statuses 0..6, 7 = anything else
inline constexpr std::array<double, 12> kLatencyBounds = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                                          0.05,   0.1,   0.25,   0.5,   1.0,  2.5};
inline constexpr std::array<int, 10> kHttpCodes = {200, 400, 404, 405, 413, 415, 429, 431, 500, 503};

struct Metrics {
  std::array<std::array<std::atomic<uint64_t>, kStatusSlots>, static_cast<size_t>(ApiOp::Count)> requests{};
  std::array<std::atomic<uint64_t>, kHttpCodes.size() + 1> http{};         // last slot: other codes
  std::array<std::atomic<uint64_t>, kLatencyBounds.size() + 1> latency{};  // last slot: +Inf
  std::atomic<uint64_t> latencyMicros{0};
  std::atomic<uint64_t> latencyCount{0};
  std::atomic<int64_t> connections{0};
  std::atomic<uint64_t> refusedConnections{0};
  std::atomic<uint64_t> addressCapClosed{0};
};

const char* apiOpName(ApiOp op);  // "create", … "invalid"
void recordApi(Metrics& m, ApiOp op, uint32_t status, double seconds);
void recordHttp(Metrics& m, int code);
std::string renderMetrics(const Metrics& m, const StoreStats& stats, int64_t roomBytesBudget);

}  // namespace qelt::server
