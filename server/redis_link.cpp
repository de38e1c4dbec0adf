// How it works: the link knows the current primary, a generation number
// and a pool of connections to it. Request threads take a pooled connection
// or open one to the known primary; they never look anything up. When a
// connection fails, or the server answers as something other than our
// primary (READONLY and the like), the link stops being ready — every
// request then fails at once with StoreError, which the service answers
// with 503 — and wakes the watcher. The watcher asks the Sentinels in turn
// (the last one that answered first) for the primary's address, connects,
// logs in and checks ROLE; a server that is not the primary is skipped and
// the next Sentinel's answer tried, since during a failover they disagree
// for a moment. Success starts a new generation (older connections are not
// pooled again); failure waits a growing, jittered pause, at most a
// second. While ready, the watcher asks a Sentinel every second whether
// the primary moved, so a failover is noticed even before a write fails.
// With a fixed server the same happens without Sentinels.
#include "redis_link.hpp"

#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "room_store.hpp"

namespace qelt::server {

struct RedisLink {
  RedisConfig config;
  bool viaSentinels = false;
  RedisAddress fixed;     // without Sentinels
  RedisCredentials auth;  // the primary's login
  int db = 0;

  std::mutex mutex;
  std::condition_variable wake;
  std::atomic<bool> stopping{false};  // also read by the watcher between look-up steps
  bool ready = false;
  RedisAddress primary;
  uint64_t generation = 0;
  std::vector<Context> pool;  // connections of the current generation
  std::string lastSaid;       // the last state line logged, to log each change once

  // The watcher's own: the Sentinels in the order to ask them, and a
  // connection to the first.
  std::vector<RedisAddress> sentinels;
  Context sentinel;
  std::thread watcher;

  ~RedisLink() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake.notify_all();
    if (watcher.joinable()) watcher.join();
  }
};

namespace {

constexpr size_t kPoolLimit = 64;
// How often a ready link asks a Sentinel whether the primary moved.
constexpr int64_t kSentinelCheckMs = 1000;

// Logs `line` unless it was the last thing said; called with the mutex held.
void say(RedisLink& l, const std::string& line) {
  if (line == l.lastSaid) return;
  l.lastSaid = line;
  std::fprintf(stderr, "qelt-room-server: redis: %s\n", line.c_str());
}

std::string textOf(const redisReply* r) { return r->str ? std::string(r->str, r->len) : std::string(); }

// A command's arguments as hiredis takes them.
struct Argv {
  std::vector<const char*> data;
  std::vector<size_t> lengths;
  template <class Args>
  explicit Argv(const Args& args) {
    for (std::string_view a : args) {
      data.push_back(a.data());
      lengths.push_back(a.size());
    }
  }
  int count() const { return static_cast<int>(data.size()); }
};

// Sends one command and waits for its answer; nullptr when the connection failed.
Reply run(redisContext* c, std::initializer_list<std::string_view> args) {
  Argv argv(args);
  return Reply(static_cast<redisReply*>(redisCommandArgv(c, argv.count(), argv.data.data(), argv.lengths.data())));
}

std::string connectionFailure(const redisContext* c) { return c && c->errstr[0] ? c->errstr : "connection lost"; }

// A logged-in connection to `a`, or nullptr with the reason in `why`.
Context connectTo(const RedisAddress& a, const RedisCredentials& auth, int db, int64_t timeoutMs, std::string& why) {
  const timeval timeout{static_cast<time_t>(timeoutMs / 1000), static_cast<suseconds_t>(timeoutMs % 1000 * 1000)};
  Context c(redisConnectWithTimeout(a.host.c_str(), a.port, timeout));
  if (!c || c->err) {
    why = "cannot connect to " + describe(a) + ": " + connectionFailure(c.get());
    return nullptr;
  }
  redisSetTimeout(c.get(), timeout);
  auto refused = [&](const char* step, const Reply& r) {
    why = r ? std::string(step) + " at " + describe(a) + " refused: " + textOf(r.get())
            : describe(a) + ": " + connectionFailure(c.get());
    return r == nullptr || r->type == REDIS_REPLY_ERROR;
  };
  if (!auth.password.empty()) {
    Reply r =
        auth.user.empty() ? run(c.get(), {"AUTH", auth.password}) : run(c.get(), {"AUTH", auth.user, auth.password});
    if (refused("login", r)) return nullptr;
  }
  if (db != 0 && refused("SELECT", run(c.get(), {"SELECT", std::to_string(db)}))) return nullptr;
  why.clear();
  return c;
}

// The address Sentinel `i` names for our primary; keeps a connection to the
// first Sentinel for the next question.
std::optional<RedisAddress> askSentinel(RedisLink& l, size_t i, std::string& why) {
  const RedisAddress& s = l.sentinels[i];
  Context fresh;
  Context& c = i == 0 ? l.sentinel : fresh;
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool reused = c != nullptr;
    if (!c) c = connectTo(s, l.config.sentinelAuth, 0, l.config.timeoutMs, why);
    if (!c) return std::nullopt;
    Reply r = run(c.get(), {"SENTINEL", "get-master-addr-by-name", l.config.master});
    if (!r) {
      why = "Sentinel " + describe(s) + ": " + connectionFailure(c.get());
      c.reset();
      if (reused) continue;  // it may have restarted since the last question
      return std::nullopt;
    }
    if (r->type == REDIS_REPLY_ERROR) {
      why = "Sentinel " + describe(s) + ": " + textOf(r.get());
      c.reset();
      return std::nullopt;
    }
    std::optional<std::vector<std::string>> answer;
    if (r->type == REDIS_REPLY_ARRAY) {
      answer.emplace();
      for (size_t k = 0; k < r->elements; ++k)
        answer->push_back(r->element[k]->type == REDIS_REPLY_STRING ? textOf(r->element[k]) : std::string());
    }
    std::optional<RedisAddress> named = primaryFromSentinel(answer);
    if (!named) why = "Sentinel " + describe(s) + " names no primary \"" + l.config.master + "\"";
    return named;
  }
  return std::nullopt;
}

struct Found {
  RedisAddress primary;
  Context connection;
  std::string note;
};

// Connects to `a` and checks that it is a primary.
std::optional<Found> verify(RedisLink& l, const RedisAddress& a, std::string& why) {
  Context c = connectTo(a, l.auth, l.db, l.config.timeoutMs, why);
  if (!c) return std::nullopt;
  Reply r = run(c.get(), {"ROLE"});
  if (!r) {
    why = describe(a) + ": " + connectionFailure(c.get());
    return std::nullopt;
  }
  bool error = r->type == REDIS_REPLY_ERROR;
  std::string role = error ? textOf(r.get())
                     : r->type == REDIS_REPLY_ARRAY && r->elements > 0 && r->element[0]->type == REDIS_REPLY_STRING
                         ? textOf(r->element[0])
                         : std::string();
  switch (roleVerdict(error, role)) {
    case RoleVerdict::NotPrimary:
      why = describe(a) + " is not a primary (" + (role.empty() ? "no role" : role) + ")";
      return std::nullopt;
    case RoleVerdict::Unverified:
      return Found{a, std::move(c), " (role not checked: " + role + ")"};
    case RoleVerdict::Primary:
      break;
  }
  return Found{a, std::move(c), ""};
}

std::optional<Found> lookUp(RedisLink& l, std::string& why) {
  if (!l.viaSentinels) return verify(l, l.fixed, why);
  std::vector<RedisAddress> tried;
  std::string firstWhy;
  for (size_t i = 0; i < l.sentinels.size() && !l.stopping; ++i) {
    std::optional<RedisAddress> named = askSentinel(l, i, why);
    if (named && std::find(tried.begin(), tried.end(), *named) == tried.end()) {
      tried.push_back(*named);
      if (std::optional<Found> found = verify(l, *named, why)) {
        found->note += " via Sentinel " + describe(l.sentinels[i]);
        if (i != 0) {
          l.sentinel.reset();
          preferSentinel(l.sentinels, i);
        }
        return found;
      }
    }
    if (firstWhy.empty()) firstWhy = why;
  }
  // The first Sentinel's view is the one an operator checks first.
  if (!firstWhy.empty()) why = firstWhy;
  return std::nullopt;
}

// The primary the first Sentinel that answers names, for the periodic check.
std::optional<RedisAddress> namedPrimary(RedisLink& l, std::string& why) {
  for (size_t i = 0; i < l.sentinels.size(); ++i)
    if (std::optional<RedisAddress> named = askSentinel(l, i, why)) return named;
  return std::nullopt;
}

// Called with the mutex held.
void adopt(RedisLink& l, Found found) {
  bool moved = l.generation != 0 && !(found.primary == l.primary);
  l.primary = found.primary;
  ++l.generation;
  l.pool.clear();
  l.pool.push_back(std::move(found.connection));
  l.ready = true;
  say(l, std::string(moved ? "the primary moved to " : "primary ") + describe(l.primary) + found.note);
}

// Called with the mutex held.
void lose(RedisLink& l, const std::string& why) {
  l.ready = false;
  l.pool.clear();
  say(l, "lost the primary " + describe(l.primary) + ": " + why + "; looking it up again");
  l.wake.notify_all();
}

void watch(RedisLink& l) {
  std::minstd_rand rng(std::random_device{}());
  std::uniform_real_distribution<double> jitter(0, 1);
  int failures = 0;
  std::unique_lock lock(l.mutex);
  while (!l.stopping) {
    if (l.ready) {
      l.wake.wait_for(lock, std::chrono::milliseconds(kSentinelCheckMs), [&] { return l.stopping || !l.ready; });
      if (l.stopping || !l.ready || !l.viaSentinels) continue;
      uint64_t generation = l.generation;
      lock.unlock();
      std::string why;
      std::optional<RedisAddress> named = namedPrimary(l, why);
      lock.lock();
      if (!l.ready || l.generation != generation) continue;
      if (!named)
        say(l, "no Sentinel answers (" + why + "); serving on with " + describe(l.primary));
      else if (!(*named == l.primary))
        lose(l, "the Sentinels name " + describe(*named) + " now");
      else if (l.lastSaid.rfind("no Sentinel answers", 0) == 0)
        say(l, "the Sentinels answer again");
      continue;
    }
    lock.unlock();
    std::string why;
    std::optional<Found> found = lookUp(l, why);
    lock.lock();
    if (found) {
      failures = 0;
      adopt(l, std::move(*found));
      continue;
    }
    say(l, "no primary yet: " + why);
    ++failures;
    l.wake.wait_for(lock, std::chrono::milliseconds(lookupDelayMs(failures, jitter(rng))),
                    [&] { return l.stopping.load(); });
  }
}

// Called with the mutex held; `generation` is the connection's.
void reportLost(RedisLink& l, uint64_t generation, const std::string& why) {
  if (l.ready && generation == l.generation) lose(l, why);
}

}  // namespace

std::shared_ptr<RedisLink> openRedisLink(const RedisConfig& config) {
  auto l = std::make_shared<RedisLink>();
  l->config = config;
  l->viaSentinels = !config.sentinels.empty();
  if (l->viaSentinels) {
    l->sentinels = config.sentinels;
    l->auth = config.primaryAuth;
  } else {
    RedisTarget t = fixedTarget(config);
    l->fixed = t.address;
    l->auth = t.auth;
    l->db = t.db;
  }
  std::string why;
  std::optional<Found> found = lookUp(*l, why);
  {
    std::lock_guard lock(l->mutex);
    if (found)
      adopt(*l, std::move(*found));
    else
      say(*l, "no primary yet: " + why);
  }
  l->watcher = std::thread(watch, std::ref(*l));
  return l;
}

RedisConnection::RedisConnection(RedisLink& link) : link_(link) {
  RedisAddress target;
  {
    std::lock_guard lock(link_.mutex);
    if (!link_.ready) throw StoreError("redis: no primary at the moment");
    generation_ = link_.generation;
    if (!link_.pool.empty()) {
      c_ = std::move(link_.pool.back());
      link_.pool.pop_back();
      return;
    }
    target = link_.primary;
  }
  std::string why;
  c_ = connectTo(target, link_.auth, link_.db, link_.config.timeoutMs, why);
  if (!c_) {
    std::lock_guard lock(link_.mutex);
    reportLost(link_, generation_, why);
    throw StoreError("redis: " + why);
  }
}

RedisConnection::~RedisConnection() {
  // A connection left mid-pipeline or still watching keys is not reused.
  if (!c_ || c_->err != 0 || pending_ != 0 || inMulti_ || watching_ || relocated_) return;
  std::lock_guard lock(link_.mutex);
  if (link_.ready && generation_ == link_.generation && link_.pool.size() < kPoolLimit)
    link_.pool.push_back(std::move(c_));
}

void RedisConnection::append(const std::vector<std::string_view>& args) {
  Argv argv(args);
  if (redisAppendCommandArgv(c_.get(), argv.count(), argv.data.data(), argv.lengths.data()) != REDIS_OK) fail();
  ++pending_;
}

Reply RedisConnection::get() {
  void* raw = nullptr;
  if (redisGetReply(c_.get(), &raw) != REDIS_OK || !raw) fail();
  --pending_;
  Reply r(static_cast<redisReply*>(raw));
  if (r->type == REDIS_REPLY_ERROR) {
    std::string text = textOf(r.get());
    if (meaningOfError(text) == RedisErrorMeaning::Relocate && !relocated_) {
      relocated_ = true;
      std::lock_guard lock(link_.mutex);
      reportLost(link_, generation_, "it answered " + text.substr(0, text.find(' ')));
    }
    // In MULTI a refused command shows again as EXEC's refusal.
    if (!inMulti_) throw StoreError("redis: " + text);
  }
  return r;
}

bool RedisConnection::appendWait() {
  if (link_.config.waitReplicas <= 0) return false;
  append({"WAIT", std::to_string(link_.config.waitReplicas), std::to_string(link_.config.waitTimeoutMs)});
  return true;
}

void RedisConnection::fail() {
  std::string why = connectionFailure(c_.get());
  c_.reset();
  {
    std::lock_guard lock(link_.mutex);
    reportLost(link_, generation_, why);
  }
  throw StoreError("redis: " + why);
}

}  // namespace qelt::server
