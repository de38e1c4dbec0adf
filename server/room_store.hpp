// Where room state lives: in this process's memory, or in Redis so that any
// number of instances serve the same rooms. Both offer one atomic step on
// one room plus the few counters the service needs.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "redis_sentinel.hpp"
#include "room_state.hpp"

namespace qelt::server {

// The store could not be reached; the request may be retried later.
struct StoreError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One atomic step on one room. The store fills `found` and `room`, runs the
// step's decision, then commits what the decision asked for.
struct RoomTxn {
  enum class Commit { None, Write, Delete };

  // Set by the caller of a step that may add members: the store then also
  // reads `reservedTotal`, and no other such step commits between that read
  // and this step's commit, so the decision can keep the budget exactly.
  bool readReserved = false;

  bool found = false;
  RoomMeta room;
  int64_t reservedTotal = 0;  // reservedBytes() summed over the rooms

  Commit commit = Commit::None;
  RoomEffects effects;
  bool needUpdates = false;  // the answer carries the member list

  // Every member's stored update after the commit, when needUpdates.
  std::map<std::string, std::shared_ptr<const std::string>> updates;
};

struct StoreStats {
  int64_t rooms = 0;
  int64_t members = 0;
  int64_t bytes = 0;     // roomBytes() summed over the rooms
  int64_t reserved = 0;  // reservedBytes() summed over the rooms
};

struct StoreHealth {
  bool ok = false;
  // The store answers but can never serve this service (a Redis too old):
  // waiting will not help.
  bool unusable = false;
  std::string problem;  // why not, for the log; never a password
};

struct RoomStore {
  // Runs `decide` on the current state of room `code` and commits its
  // outcome atomically. `decide` may run more than once when another writer
  // got in between, each time on a fresh RoomTxn. Throws StoreError.
  std::function<void(const std::string& code, RoomTxn& txn, const std::function<void(RoomTxn&)>& decide)> transact;
  std::function<StoreStats(int64_t now)> stats;
  // Counts an event for `key` in the current window of `windowMs` (fixed
  // windows numbered by `now`) and returns the count so far; `add` false
  // only reads it.
  std::function<int64_t(const std::string& key, int64_t windowMs, bool add, int64_t now)> countEvent;
  // Drops what has expired and subtracts it from the totals.
  std::function<void(int64_t now)> sweep;
  // Whether requests can be served now: one round trip to Redis that reads
  // its version and writes a key through a script, as requests do.
  std::function<StoreHealth()> health;
};

RoomStore makeMemoryStore(const RoomLimits& limits);
// Through Sentinel or to one fixed server (see redis_sentinel.hpp). Throws
// std::invalid_argument on a malformed URL; unreachable Redis is no error
// here: requests fail with StoreError until it answers.
RoomStore makeRedisStore(const RedisConfig& config, const RoomLimits& limits);
// URL: redis://[[user]:password@]host[:port][/db].
RoomStore makeRedisStore(const std::string& url, const RoomLimits& limits);

}  // namespace qelt::server
