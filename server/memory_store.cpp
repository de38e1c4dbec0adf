// Room state in this process: rooms spread over shards, each with its own
// mutex, so requests for different rooms rarely wait for each other. Updates
// are shared immutable strings, so answers are built without copying them
// under a lock. Totals (rooms, members, bytes, reserved bytes) are kept as
// counters changed with every commit, so reading them never walks the rooms.
// Steps that may add members take one more mutex for the whole step, so the
// reserved total they decide on cannot grow under them; other steps can only
// lower it.
#include <array>
#include <atomic>
#include <mutex>
#include <unordered_map>

#include "room_store.hpp"

namespace qelt::server {

namespace {

struct StoredRoom {
  RoomMeta meta;
  std::map<std::string, std::shared_ptr<const std::string>> updates;
  int64_t bytes = 0;     // roomBytes(meta) as counted in the totals
  int64_t reserved = 0;  // reservedBytes(meta) as counted in the totals
  int64_t members = 0;   // as counted in the totals
};

struct Shard {
  std::mutex mutex;
  std::unordered_map<std::string, StoredRoom> rooms;
};

struct Window {
  int64_t start = 0;
  int64_t count = 0;
  int64_t length = 0;
};

struct MemoryState {
  RoomLimits limits;
  std::array<Shard, 16> shards;
  std::mutex admissionMutex;  // before a shard's
  std::mutex eventsMutex;
  std::unordered_map<std::string, Window> events;
  std::atomic<int64_t> rooms{0}, members{0}, bytes{0}, reserved{0};

  Shard& shardOf(const std::string& code) { return shards[std::hash<std::string>{}(code) % shards.size()]; }
};

// Moves the totals from what `stored` was counted as to what it holds now.
void recount(MemoryState& s, StoredRoom& stored) {
  int64_t bytes = roomBytes(stored.meta), reserved = reservedBytes(stored.meta),
          members = static_cast<int64_t>(stored.meta.members.size());
  s.bytes += bytes - stored.bytes;
  s.reserved += reserved - stored.reserved;
  s.members += members - stored.members;
  stored.bytes = bytes;
  stored.reserved = reserved;
  stored.members = members;
}

void forget(MemoryState& s, const StoredRoom& stored) {
  s.bytes -= stored.bytes;
  s.reserved -= stored.reserved;
  s.members -= stored.members;
  --s.rooms;
}

void commit(MemoryState& s, StoredRoom& stored, RoomTxn& txn) {
  for (auto& [id, bytes] : txn.effects.putUpdates)
    stored.updates[id] = std::make_shared<const std::string>(std::move(bytes));
  txn.effects.putUpdates.clear();
  for (const std::string& id : txn.effects.dropUpdates) stored.updates.erase(id);
  stored.meta = txn.room;
  recount(s, stored);
}

void transact(MemoryState& s, const std::string& code, RoomTxn& txn, const std::function<void(RoomTxn&)>& decide) {
  std::unique_lock<std::mutex> admission;
  if (txn.readReserved) admission = std::unique_lock(s.admissionMutex);
  Shard& shard = s.shardOf(code);
  std::lock_guard lock(shard.mutex);
  auto it = shard.rooms.find(code);
  txn.found = it != shard.rooms.end();
  if (txn.found) txn.room = it->second.meta;
  txn.reservedTotal = s.reserved.load();
  decide(txn);
  if (txn.commit == RoomTxn::Commit::Delete) {
    if (it != shard.rooms.end()) {
      forget(s, it->second);
      shard.rooms.erase(it);
    }
    return;
  }
  StoredRoom* stored = txn.found ? &it->second : nullptr;
  if (txn.commit == RoomTxn::Commit::Write) {
    if (!stored) {
      stored = &shard.rooms[code];
      ++s.rooms;
    }
    commit(s, *stored, txn);
  }
  if (txn.needUpdates && stored) txn.updates = stored->updates;
}

StoreStats stats(MemoryState& s) { return {s.rooms.load(), s.members.load(), s.bytes.load(), s.reserved.load()}; }

int64_t countEvent(MemoryState& s, const std::string& key, int64_t windowMs, bool add, int64_t now) {
  std::lock_guard lock(s.eventsMutex);
  int64_t start = now - now % windowMs;
  auto it = s.events.find(key);
  if (it == s.events.end() || it->second.start != start) {
    if (!add) return 0;
    it = s.events.insert_or_assign(key, Window{start, 0, windowMs}).first;
  }
  if (add) ++it->second.count;
  return it->second.count;
}

void sweep(MemoryState& s, int64_t now) {
  for (Shard& shard : s.shards) {
    std::lock_guard lock(shard.mutex);
    for (auto it = shard.rooms.begin(); it != shard.rooms.end();) {
      RoomEffects fx;
      if (!ageRoom(it->second.meta, now, s.limits, fx)) {
        forget(s, it->second);
        it = shard.rooms.erase(it);
        continue;
      }
      for (const std::string& id : fx.dropUpdates) it->second.updates.erase(id);
      recount(s, it->second);
      ++it;
    }
  }
  std::lock_guard lock(s.eventsMutex);
  std::erase_if(s.events, [&](const auto& e) { return now - e.second.start >= e.second.length; });
}

}  // namespace

RoomStore makeMemoryStore(const RoomLimits& limits) {
  auto s = std::make_shared<MemoryState>();
  s->limits = limits;
  RoomStore store;
  store.transact = [s](const std::string& code, RoomTxn& txn, const std::function<void(RoomTxn&)>& decide) {
    transact(*s, code, txn, decide);
  };
  store.stats = [s](int64_t) { return stats(*s); };
  store.countEvent = [s](const std::string& key, int64_t windowMs, bool add, int64_t now) {
    return countEvent(*s, key, windowMs, add, now);
  };
  store.sweep = [s](int64_t now) { sweep(*s, now); };
  store.health = [] { return StoreHealth{true, false, ""}; };
  return store;
}

}  // namespace qelt::server
