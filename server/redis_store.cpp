// Room state in Redis, shared by every instance that points at the same
// server.
//
// Keys (all under "qelt:"):
//   room:CODE     the RoomMeta record; expires when the room's lifetime ends
//                 or when its last member would time out
//   upd:CODE      hash member id -> encoded MemberUpdate; same expiry
//   rooms         sorted set CODE -> expiry time, for the room count
//   members       sorted set CODE/ID -> time-out time, for the member count
//   room-bytes    hash CODE -> roomBytes() of the room, and
//   bytes         their sum, for the memory budget; both changed only by
//                 the two scripts below, so the sum stays exact
//   event:KEY     fixed-window counters (failed joins, creations per address)
// A step on a room is optimistic: WATCH the record, read it, decide in C++,
// then MULTI ... EXEC; when another instance wrote the record in between,
// EXEC fails and the step runs again on the new state. Updates are written
// in the same transaction as the record, so watching the record covers them.
// Connections come from the link's pool, one in use per request at a time.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "redis_link.hpp"
#include "room_store.hpp"

namespace qelt::server {

namespace {

struct RedisState {
  std::shared_ptr<RedisLink> link;
  RoomLimits limits;
};

// One connection taken from the link's pool for the duration of a step.
struct Connection : RedisConnection {
  explicit Connection(RedisState& s) : RedisConnection(*s.link) {}
};

std::string roomKey(const std::string& code) { return "qelt:room:" + code; }
std::string updatesKey(const std::string& code) { return "qelt:upd:" + code; }
const std::string kRoomsKey = "qelt:rooms";
const std::string kMembersKey = "qelt:members";
const std::string kRoomBytesKey = "qelt:room-bytes";
const std::string kBytesKey = "qelt:bytes";

// Sets (or with 0 removes) one room's weight and moves the sum by the change.
// Numbers go back to Redis through %d: Lua would write -0 or 1e+15.
const char kSetBytesScript[] = R"(
local old = tonumber(redis.call('HGET', KEYS[1], ARGV[1]) or '0')
local new = tonumber(ARGV[2])
if new > 0 then redis.call('HSET', KEYS[1], ARGV[1], ARGV[2]) else redis.call('HDEL', KEYS[1], ARGV[1]) end
return redis.call('INCRBY', KEYS[2], string.format('%d', new - old))
)";

// Forgets rooms and members whose expiry time has passed (their keys expired
// by themselves) and answers the room count, member count and bytes.
const char kStatsScript[] = R"(
local gone = redis.call('ZRANGEBYSCORE', KEYS[1], '-inf', ARGV[1])
local freed = 0
for _, code in ipairs(gone) do
  local b = redis.call('HGET', KEYS[3], code)
  if b then
    freed = freed + tonumber(b)
    redis.call('HDEL', KEYS[3], code)
  end
end
if #gone > 0 then redis.call('ZREMRANGEBYSCORE', KEYS[1], '-inf', ARGV[1]) end
redis.call('ZREMRANGEBYSCORE', KEYS[2], '-inf', ARGV[1])
local bytes = redis.call('INCRBY', KEYS[4], string.format('%d', 0 - freed))
return {redis.call('ZCARD', KEYS[1]), redis.call('ZCARD', KEYS[2]), bytes}
)";

int64_t plus(int64_t a, int64_t b) {
  int64_t r;
  return __builtin_add_overflow(a, b, &r) ? (b > 0 ? INT64_MAX : INT64_MIN) : r;
}

int64_t expiryOf(const RoomMeta& room, const RoomLimits& limits) {
  int64_t last = 0;
  for (const MemberState& m : room.members) last = std::max(last, m.lastSeen);
  // At least 1: Redis refuses expiry times that are not positive.
  return std::max<int64_t>(1,
                           std::min(plus(room.createdAt, limits.roomLifetimeMs), plus(last, limits.memberTimeoutMs)));
}

// Reads the stored updates while the record is watched.
void readUpdates(Connection& c, const std::string& code, RoomTxn& txn) {
  Reply r = c.command({"HGETALL", updatesKey(code)});
  if (r->type == REDIS_REPLY_ARRAY)
    for (size_t i = 0; i + 1 < r->elements; i += 2) {
      const redisReply* k = r->element[i];
      const redisReply* v = r->element[i + 1];
      if (k->type == REDIS_REPLY_STRING && v->type == REDIS_REPLY_STRING)
        txn.updates[std::string(k->str, k->len)] = std::make_shared<const std::string>(v->str, v->len);
    }
  for (const std::string& id : txn.effects.dropUpdates) txn.updates.erase(id);
  for (const auto& [id, bytes] : txn.effects.putUpdates) txn.updates[id] = std::make_shared<const std::string>(bytes);
  std::erase_if(txn.updates, [&](const auto& u) { return !findMember(txn.room, u.first); });
}

// Queues the commit of `txn`; returns the number of queued commands.
int queueCommit(Connection& c, const std::string& code, const RoomTxn& txn, const RoomLimits& limits) {
  int queued = 0;
  const std::string room = roomKey(code), updates = updatesKey(code);
  auto add = [&](const std::vector<std::string_view>& args) {
    c.append(args);
    ++queued;
  };
  std::vector<std::string> gone(txn.effects.removedMembers);
  std::string weight = "0";
  if (txn.commit == RoomTxn::Commit::Delete) {
    add({"DEL", room, updates});
    add({"ZREM", kRoomsKey, code});
    for (const MemberState& m : txn.room.members) gone.push_back(m.memberId);
  } else {
    std::string meta = encodeRoomMeta(txn.room);
    std::string expiry = std::to_string(expiryOf(txn.room, limits));
    weight = std::to_string(roomBytes(txn.room));
    add({"SET", room, meta, "PXAT", expiry});
    if (!txn.effects.putUpdates.empty()) {
      std::vector<std::string_view> hset{"HSET", updates};
      for (const auto& [id, bytes] : txn.effects.putUpdates) {
        hset.push_back(id);
        hset.push_back(bytes);
      }
      add(hset);
    }
    if (!txn.effects.dropUpdates.empty()) {
      std::vector<std::string_view> hdel{"HDEL", updates};
      for (const std::string& id : txn.effects.dropUpdates) hdel.push_back(id);
      add(hdel);
    }
    add({"PEXPIREAT", updates, expiry});
    add({"ZADD", kRoomsKey, expiry, code});
    std::vector<std::string> scores, names;
    for (const MemberState& m : txn.room.members) {
      scores.push_back(std::to_string(plus(m.lastSeen, limits.memberTimeoutMs)));
      names.push_back(code + "/" + m.memberId);
    }
    if (!names.empty()) {
      std::vector<std::string_view> zadd{"ZADD", kMembersKey};
      for (size_t i = 0; i < names.size(); ++i) {
        zadd.push_back(scores[i]);
        zadd.push_back(names[i]);
      }
      add(zadd);
    }
  }
  if (!gone.empty()) {
    std::vector<std::string> names;
    for (const std::string& id : gone) names.push_back(code + "/" + id);
    std::vector<std::string_view> zrem{"ZREM", kMembersKey};
    for (const std::string& n : names) zrem.push_back(n);
    add(zrem);
  }
  add({"EVAL", kSetBytesScript, "2", kRoomBytesKey, kBytesKey, code, weight});
  return queued;
}

// Writers of one room that keep colliding take turns: a short, growing,
// randomised pause before the next attempt.
void backOff(int attempt) {
  thread_local std::minstd_rand rng(std::random_device{}());
  const int limit = 50 * (1 << std::min(attempt, 6));
  std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, limit)(rng)));
}

void transact(RedisState& s, const std::string& code, RoomTxn& out, const std::function<void(RoomTxn&)>& decide) {
  Connection c(s);
  const std::string key = roomKey(code);
  for (int attempt = 0; attempt < 32; ++attempt) {
    RoomTxn txn;
    c.setWatching(true);
    c.append({"WATCH", key});
    c.append({"GET", key});
    c.get();
    Reply meta = c.get();
    if (meta->type == REDIS_REPLY_STRING) {
      try {
        txn.room = decodeRoomMeta(std::string_view(meta->str, meta->len));
        txn.found = true;
      } catch (const RoomError&) {
        txn.found = false;  // a damaged record is a room that no longer exists
      }
    }
    decide(txn);
    if (txn.needUpdates && txn.commit != RoomTxn::Commit::Delete) readUpdates(c, code, txn);
    if (txn.commit == RoomTxn::Commit::None) {
      c.command({"UNWATCH"});
      c.setWatching(false);
      out = std::move(txn);
      return;
    }
    c.setInMulti(true);
    c.append({"MULTI"});
    int queued = queueCommit(c, code, txn, s.limits);
    c.append({"EXEC"});
    bool waiting = c.appendWait();
    c.get();
    for (int i = 0; i < queued; ++i) c.get();
    Reply exec = c.get();
    if (waiting) c.get();  // replicas that confirmed in time: only narrows what a failover may lose
    c.setInMulti(false);
    c.setWatching(false);
    if (exec->type == REDIS_REPLY_NIL) {  // someone else wrote the room first
      backOff(attempt);
      continue;
    }
    if (exec->type != REDIS_REPLY_ARRAY) throw StoreError("redis: transaction refused");
    for (size_t i = 0; i < exec->elements; ++i)
      if (exec->element[i]->type == REDIS_REPLY_ERROR)
        throw StoreError("redis: " + std::string(exec->element[i]->str, exec->element[i]->len));
    out = std::move(txn);
    return;
  }
  throw StoreError("redis: room too busy");
}

int64_t integerOf(const Reply& r) {
  if (r->type == REDIS_REPLY_INTEGER) return r->integer;
  if (r->type == REDIS_REPLY_STRING) {
    int64_t v = 0;
    std::from_chars(r->str, r->str + r->len, v);
    return v;
  }
  return 0;
}

StoreStats stats(RedisState& s, int64_t now) {
  Connection c(s);
  std::string past = "(" + std::to_string(now);
  Reply r = c.command({"EVAL", kStatsScript, "4", kRoomsKey, kMembersKey, kRoomBytesKey, kBytesKey, past});
  StoreStats out;
  if (r->type != REDIS_REPLY_ARRAY || r->elements != 3) throw StoreError("redis: unexpected stats answer");
  out.rooms = r->element[0]->integer;
  out.members = r->element[1]->integer;
  out.bytes = r->element[2]->integer;
  return out;
}

int64_t countEvent(RedisState& s, const std::string& key, int64_t windowMs, bool add, int64_t now) {
  Connection c(s);
  // Windows are numbered by the service's clock, so every instance counts
  // into the same one.
  std::string k = "qelt:event:" + key + ":" + std::to_string(now / windowMs);
  if (!add) return integerOf(c.command({"GET", k}));
  c.append({"SET", k, "0", "PX", std::to_string(2 * windowMs), "NX"});
  c.append({"INCR", k});
  c.get();
  return integerOf(c.get());
}

}  // namespace

RoomStore makeRedisStore(const RedisConfig& config, const RoomLimits& limits) {
  auto s = std::make_shared<RedisState>();
  s->link = openRedisLink(config);
  s->limits = limits;
  RoomStore store;
  store.transact = [s](const std::string& code, RoomTxn& txn, const std::function<void(RoomTxn&)>& decide) {
    transact(*s, code, txn, decide);
  };
  store.stats = [s](int64_t now) { return stats(*s, now); };
  store.countEvent = [s](const std::string& key, int64_t windowMs, bool add, int64_t now) {
    return countEvent(*s, key, windowMs, add, now);
  };
  store.sweep = [](int64_t) {};  // keys expire by themselves
  store.healthy = [s] {
    try {
      Connection c(*s);
      Reply r = c.command({"PING"});
      return r->type == REDIS_REPLY_STATUS;
    } catch (const StoreError&) {
      return false;
    }
  };
  return store;
}

RoomStore makeRedisStore(const std::string& url, const RoomLimits& limits) {
  RedisConfig config;
  config.url = url;
  return makeRedisStore(config, limits);
}

}  // namespace qelt::server
