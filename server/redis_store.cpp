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
//   bytes         their sum, for the figures;
//   room-reserved hash CODE -> reservedBytes() of the room, and
//   reserved      their sum, for the memory budget; all four changed only
//                 by the two scripts below, so the sums stay exact
//   event:KEY     fixed-window counters (failed joins, creations per address)
//   health        written by the health check
// A step on a room is optimistic: WATCH the record, read it, decide in C++,
// then MULTI ... EXEC; when another instance wrote the record in between,
// EXEC fails and the step runs again on the new state. Updates are written
// in the same transaction as the record, so watching the record covers them.
// A step that may add members also watches the reserved sum, which only
// changes when members come or go: admissions on all instances take turns,
// and none commits on a sum that another has raised since it was read.
// Commands are those of Redis 6.0 (no SET ... PXAT: SET, then PEXPIREAT).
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
const std::string kRoomReservedKey = "qelt:room-reserved";
const std::string kReservedKey = "qelt:reserved";
const std::string kHealthKey = "qelt:health";

// Sets (or with 0 removes) one room's weight and reservation and moves the
// sums by the changes. A sum that does not change is not written, so that
// steps watching the reserved sum see only real changes. Numbers go back to
// Redis through %d: Lua would write -0 or 1e+15.
const char kSetBytesScript[] = R"(
local function set(hash, sum, code, value)
  local old = tonumber(redis.call('HGET', hash, code) or '0')
  local new = tonumber(value)
  if new > 0 then redis.call('HSET', hash, code, value) else redis.call('HDEL', hash, code) end
  if new ~= old then redis.call('INCRBY', sum, string.format('%d', new - old)) end
end
set(KEYS[1], KEYS[2], ARGV[1], ARGV[2])
set(KEYS[3], KEYS[4], ARGV[1], ARGV[3])
return 0
)";

// Forgets rooms and members whose expiry time has passed (their keys expired
// by themselves) and answers the room count, member count, bytes and
// reserved bytes.
const char kStatsScript[] = R"(
local gone = redis.call('ZRANGEBYSCORE', KEYS[1], '-inf', ARGV[1])
local freed = {0, 0}
for _, code in ipairs(gone) do
  for i, hash in ipairs({KEYS[3], KEYS[5]}) do
    local b = redis.call('HGET', hash, code)
    if b then
      freed[i] = freed[i] + tonumber(b)
      redis.call('HDEL', hash, code)
    end
  end
end
if #gone > 0 then redis.call('ZREMRANGEBYSCORE', KEYS[1], '-inf', ARGV[1]) end
redis.call('ZREMRANGEBYSCORE', KEYS[2], '-inf', ARGV[1])
local sums = {}
for i, sum in ipairs({KEYS[4], KEYS[6]}) do
  if freed[i] > 0 then
    sums[i] = redis.call('INCRBY', sum, string.format('%d', 0 - freed[i]))
  else
    sums[i] = tonumber(redis.call('GET', sum) or '0')
  end
end
return {redis.call('ZCARD', KEYS[1]), redis.call('ZCARD', KEYS[2]), sums[1], sums[2]}
)";

// What requests need besides reading: a script that writes.
const char kHealthScript[] = R"(
return redis.call('SET', KEYS[1], ARGV[1], 'PX', 60000)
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
  std::string weight = "0", reserved = "0";
  if (txn.commit == RoomTxn::Commit::Delete) {
    add({"DEL", room, updates});
    add({"ZREM", kRoomsKey, code});
    for (const MemberState& m : txn.room.members) gone.push_back(m.memberId);
  } else {
    std::string meta = encodeRoomMeta(txn.room);
    std::string expiry = std::to_string(expiryOf(txn.room, limits));
    weight = std::to_string(roomBytes(txn.room));
    reserved = std::to_string(reservedBytes(txn.room));
    add({"SET", room, meta});
    add({"PEXPIREAT", room, expiry});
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
  add({"EVAL", kSetBytesScript, "4", kRoomBytesKey, kBytesKey, kRoomReservedKey, kReservedKey, code, weight, reserved});
  return queued;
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
    txn.readReserved = out.readReserved;
    c.setWatching(true);
    if (txn.readReserved)
      c.append({"WATCH", key, kReservedKey});
    else
      c.append({"WATCH", key});
    c.append({"GET", key});
    if (txn.readReserved) c.append({"GET", kReservedKey});
    c.get();
    Reply meta = c.get();
    if (txn.readReserved) txn.reservedTotal = integerOf(c.get());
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

StoreStats stats(RedisState& s, int64_t now) {
  Connection c(s);
  std::string past = "(" + std::to_string(now);
  Reply r = c.command({"EVAL", kStatsScript, "6", kRoomsKey, kMembersKey, kRoomBytesKey, kBytesKey, kRoomReservedKey,
                       kReservedKey, past});
  StoreStats out;
  if (r->type != REDIS_REPLY_ARRAY || r->elements != 4) throw StoreError("redis: unexpected stats answer");
  out.rooms = r->element[0]->integer;
  out.members = r->element[1]->integer;
  out.bytes = r->element[2]->integer;
  out.reserved = r->element[3]->integer;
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

// The version in an INFO answer, empty when it says none.
std::string versionIn(const Reply& info) {
  if (info->type != REDIS_REPLY_STRING) return {};
  std::string_view text(info->str, info->len);
  size_t at = text.find("redis_version:");
  if (at == std::string_view::npos) return {};
  at += 14;
  return std::string(text.substr(at, text.find_first_of("\r\n", at) - at));
}

// Versions before 6.0 lack commands the store uses (AUTH with a user among
// them) and were never tested.
bool tooOld(const std::string& version) {
  int major = 0;
  auto [p, ec] = std::from_chars(version.data(), version.data() + version.size(), major);
  return ec == std::errc() && major < 6;
}

// One round trip: the version, and a key written through a script.
StoreHealth health(RedisState& s) {
  StoreHealth h;
  try {
    Connection c(s);
    auto now = std::chrono::system_clock::now().time_since_epoch();
    c.append({"INFO", "server"});
    c.append({"EVAL", kHealthScript, "1", kHealthKey,
              std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now).count())});
    std::string version;
    try {
      version = versionIn(c.get());
    } catch (const StoreError& e) {
      // An ACL may deny INFO (only 6.0 and later have ACLs), a configuration
      // rename it; a lost connection is no such case.
      std::string_view why = e.what();
      if (why.find("NOPERM") == why.npos && why.find("unknown command") == why.npos) throw;
    }
    if (tooOld(version)) {
      h.unusable = true;
      h.problem = "Redis " + version + " is too old: the room service needs Redis 6.0 or later";
      return h;
    }
    c.get();
    h.ok = true;
  } catch (const StoreError& e) {
    h.problem = e.what();
  }
  return h;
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
  // Keys expire by themselves; the sums learn of it here at the latest.
  store.sweep = [s](int64_t now) { stats(*s, now); };
  store.health = [s] { return health(*s); };
  return store;
}

RoomStore makeRedisStore(const std::string& url, const RoomLimits& limits) {
  RedisConfig config;
  config.url = url;
  return makeRedisStore(config, limits);
}

}  // namespace qelt::server
