/*
 * Counts room requests, HTTP answers and latencies in atomic counters and writes them out as
 * Prometheus text. The two recording functions each turn a value into an array slot, with the last
 * slot taking whatever fits no other. The renderer walks the same slots back into labels, and
 * takes the room totals and the budget from its caller. All counter access is relaxed and without
 * a lock, so recording never waits for a scrape, but one scrape can mix values from slightly
 * different moments.
 */
#include "metrics.hpp"

#include <cstdio>

namespace qelt::server {

namespace {

// Indexed by ApiOp, so the order must follow the enum. The assertion below catches a missing name,
// not two swapped ones.
const char* const kOpNames[] = {"create", "join", "sync", "leave", "invalid"};
static_assert(std::size(kOpNames) == static_cast<size_t>(ApiOp::Count));

// snprintf returns the length it wanted, not what it wrote, so the append is capped at the 255
// characters the buffer can hold. A longer line would be cut and lose its newline, running into
// the next one. A negative result adds nothing.
void line(std::string& out, const char* fmt, auto... args) {
  char buf[256];
  int n = std::snprintf(buf, sizeof buf, fmt, args...);
  if (n > 0) out.append(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
}

}  // namespace

// Count is not an operation: passing it would read past the table.
const char* apiOpName(ApiOp op) { return kOpNames[static_cast<size_t>(op)]; }

// Statuses 0 to 6 have their own slot and anything larger shares slot 7: status 3 goes to slot 3,
// status 900 to slot 7.
void recordApi(Metrics& m, ApiOp op, uint32_t status, double seconds) {
  size_t slot = status < kStatusSlots - 1 ? status : kStatusSlots - 1;
  m.requests[static_cast<size_t>(op)][slot].fetch_add(1, std::memory_order_relaxed);
  // Bounds are inclusive, as Prometheus `le` means: 0.003 s passes 0.0005, 0.001 and 0.0025 and
  // stops at slot 3 (0.005). Above 2.5 s the loop ends at slot 12, +Inf.
  size_t bucket = 0;
  while (bucket < kLatencyBounds.size() && seconds > kLatencyBounds[bucket]) ++bucket;
  m.latency[bucket].fetch_add(1, std::memory_order_relaxed);
  // Whole microseconds keep the sum an integer; the fraction is dropped, so 0.0012345 s adds 1234.
  m.latencyMicros.fetch_add(static_cast<uint64_t>(seconds * 1e6), std::memory_order_relaxed);
  m.latencyCount.fetch_add(1, std::memory_order_relaxed);
}

void recordHttp(Metrics& m, int code) {
  // A code missing from kHttpCodes leaves the loop at its size, the "other" slot: 404 gives slot
  // 2, 302 gives slot 10.
  size_t slot = 0;
  while (slot < kHttpCodes.size() && kHttpCodes[slot] != code) ++slot;
  m.http[slot].fetch_add(1, std::memory_order_relaxed);
}

std::string renderMetrics(const Metrics& m, const StoreStats& stats, int64_t roomBytesBudget) {
  std::string out;
  out += "# HELP qelt_room_requests_total Room protocol requests by operation and answer status (0 = success).\n";
  out += "# TYPE qelt_room_requests_total counter\n";
  for (size_t op = 0; op < m.requests.size(); ++op)
    for (int s = 0; s < kStatusSlots; ++s) {
      uint64_t n = m.requests[op][s].load(std::memory_order_relaxed);
      // A series appears only after its first event, so idle combinations do not fill the output.
      if (n == 0) continue;
      if (s == kStatusSlots - 1)
        line(out, "qelt_room_requests_total{op=\"%s\",status=\"other\"} %llu\n", kOpNames[op],
             static_cast<unsigned long long>(n));
      else
        line(out, "qelt_room_requests_total{op=\"%s\",status=\"%d\"} %llu\n", kOpNames[op], s,
             static_cast<unsigned long long>(n));
    }
  out += "# HELP qelt_http_responses_total HTTP answers by status code.\n";
  out += "# TYPE qelt_http_responses_total counter\n";
  for (size_t i = 0; i < m.http.size(); ++i) {
    uint64_t n = m.http[i].load(std::memory_order_relaxed);
    if (n == 0) continue;
    if (i < kHttpCodes.size())
      line(out, "qelt_http_responses_total{code=\"%d\"} %llu\n", kHttpCodes[i], static_cast<unsigned long long>(n));
    else
      line(out, "qelt_http_responses_total{code=\"other\"} %llu\n", static_cast<unsigned long long>(n));
  }
  out += "# HELP qelt_room_request_duration_seconds Time to answer a room request.\n";
  out += "# TYPE qelt_room_request_duration_seconds histogram\n";
  // Slots hold separate counts, but the format wants running totals: slots of 3, 2 and 0 are
  // written as 3, 5 and 5.
  uint64_t cumulative = 0;
  for (size_t i = 0; i < kLatencyBounds.size(); ++i) {
    cumulative += m.latency[i].load(std::memory_order_relaxed);
    line(out, "qelt_room_request_duration_seconds_bucket{le=\"%g\"} %llu\n", kLatencyBounds[i],
         static_cast<unsigned long long>(cumulative));
  }
  // Built from the slots and not from latencyCount, so +Inf can never be below the bucket before
  // it.
  cumulative += m.latency.back().load(std::memory_order_relaxed);
  line(out, "qelt_room_request_duration_seconds_bucket{le=\"+Inf\"} %llu\n",
       static_cast<unsigned long long>(cumulative));
  line(out, "qelt_room_request_duration_seconds_sum %.6f\n", m.latencyMicros.load(std::memory_order_relaxed) / 1e6);
  line(out, "qelt_room_request_duration_seconds_count %llu\n",
       static_cast<unsigned long long>(m.latencyCount.load(std::memory_order_relaxed)));
  out += "# HELP qelt_rooms Rooms that exist.\n# TYPE qelt_rooms gauge\n";
  line(out, "qelt_rooms %lld\n", static_cast<long long>(stats.rooms));
  out += "# HELP qelt_members Members in all rooms.\n# TYPE qelt_members gauge\n";
  line(out, "qelt_members %lld\n", static_cast<long long>(stats.members));
  out += "# HELP qelt_room_bytes Bytes the rooms hold: records and members' updates with their cells.\n";
  out += "# TYPE qelt_room_bytes gauge\n";
  line(out, "qelt_room_bytes %lld\n", static_cast<long long>(stats.bytes));
  out += "# HELP qelt_room_bytes_reserved Room bytes the budget holds: each member's update at its largest.\n";
  out += "# TYPE qelt_room_bytes_reserved gauge\n";
  line(out, "qelt_room_bytes_reserved %lld\n", static_cast<long long>(stats.reserved));
  out += "# HELP qelt_room_bytes_budget Reserved bytes beyond which new rooms and joins are refused.\n";
  out += "# TYPE qelt_room_bytes_budget gauge\n";
  line(out, "qelt_room_bytes_budget %lld\n", static_cast<long long>(roomBytesBudget));
  out += "# HELP qelt_connections Open client connections of this instance.\n# TYPE qelt_connections gauge\n";
  line(out, "qelt_connections %lld\n", static_cast<long long>(m.connections.load(std::memory_order_relaxed)));
  out += "# HELP qelt_refused_connections_total Connections closed at once because the cap was reached.\n";
  out += "# TYPE qelt_refused_connections_total counter\n";
  line(out, "qelt_refused_connections_total %llu\n",
       static_cast<unsigned long long>(m.refusedConnections.load(std::memory_order_relaxed)));
  out +=
      "# HELP qelt_address_cap_closed_total Connections closed because their address held its cap: the one that "
      "waited longest for a request, or the new one when all were busy.\n";
  out += "# TYPE qelt_address_cap_closed_total counter\n";
  line(out, "qelt_address_cap_closed_total %llu\n",
       static_cast<unsigned long long>(m.addressCapClosed.load(std::memory_order_relaxed)));
  return out;
}

}  // namespace qelt::server
