/*
 * Turns flag, environment and URL text into checked addresses and credentials, and settles how
 * server answers are classified and how long to pause between look-ups. Addresses in URLs and
 * Sentinel lists both go through parseHostPort. parsePort also checks the port a Sentinel reports,
 * where its exception becomes an empty result. applyRedisEnvironment has to run before
 * fixedTarget, which falls back on the primaryAuth it fills in. No state is kept between calls.
 */
#include "redis_sentinel.hpp"

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace qelt::server {

namespace {

// The whole text must be digits of a port from 1 to 65535: "", "6379x" and "70000" all throw, with
// `what` naming the source in the message.
int parsePort(std::string_view text, const char* what) {
  int port = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || p != text.data() + text.size() || port <= 0 || port > 65535)
    throw std::invalid_argument(std::string(what) + ": bad port \"" + std::string(text) + "\"");
  return port;
}

// "host", "host:port", "[v6]", "[v6]:port"; an empty host stays empty.
RedisAddress parseHostPort(std::string_view text, int defaultPort, const char* what) {
  RedisAddress a{std::string(text), defaultPort};
  size_t bracket = text.rfind(']');
  size_t colon = text.rfind(':');
  // A colon separates a port only when it stands after the last ']': "[::1]:6380" splits into
  // "[::1]" and 6380, while "[::1]" keeps the default port. An IPv6 address therefore needs its
  // brackets, as a bare "::1" would be read as host ":" and port 1.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    a.port = parsePort(text.substr(colon + 1), what);
    a.host = std::string(text.substr(0, colon));
  }
  if (a.host.size() >= 2 && a.host.front() == '[' && a.host.back() == ']') a.host = a.host.substr(1, a.host.size() - 2);
  return a;
}

// Building a std::string from a null pointer is undefined, so an unset variable becomes "" and
// callers treat it like an empty one.
std::string valueOf(const Getenv& getenv, const char* name) {
  const char* v = getenv(name);
  return v ? std::string(v) : std::string();
}

bool startsWithWord(std::string_view text, std::string_view word) {
  return text.substr(0, word.size()) == word && (text.size() == word.size() || text[word.size()] == ' ');
}

}  // namespace

std::string describe(const RedisAddress& a) {
  // Puts back the brackets parseHostPort strips, so that the port's colon stays distinct from
  // those of the address.
  bool v6 = a.host.find(':') != std::string::npos;
  return (v6 ? "[" + a.host + "]" : a.host) + ":" + std::to_string(a.port);
}

RedisTarget parseRedisUrl(const std::string& url) {
  const std::string scheme = "redis://";
  if (url.rfind(scheme, 0) != 0) throw std::invalid_argument("Redis URL must start with redis://");
  std::string rest = url.substr(scheme.size());
  RedisTarget t;
  // Splitting at the last '@' here and at the first ':' below lets a password contain both:
  // "bob:p@:q@h" gives user "bob", password "p@:q" and host "h".
  if (size_t at = rest.rfind('@'); at != std::string::npos) {
    std::string auth = rest.substr(0, at);
    rest = rest.substr(at + 1);
    size_t colon = auth.find(':');
    if (colon == std::string::npos) {
      t.auth.password = auth;
    } else {
      t.auth.user = auth.substr(0, colon);
      t.auth.password = auth.substr(colon + 1);
    }
  }
  if (size_t slash = rest.find('/'); slash != std::string::npos) {
    std::string db = rest.substr(slash + 1);
    rest = rest.substr(0, slash);
    if (!db.empty()) {
      auto [p, ec] = std::from_chars(db.data(), db.data() + db.size(), t.db);
      // from_chars accepts a minus sign, hence the check for negative numbers; a bare trailing "/"
      // skips this and leaves database 0.
      if (ec != std::errc() || p != db.data() + db.size() || t.db < 0)
        throw std::invalid_argument("Redis URL: bad database number");
    }
  }
  RedisAddress a = parseHostPort(rest, t.address.port, "Redis URL");
  t.address.port = a.port;
  if (!a.host.empty()) t.address.host = a.host;
  return t;
}

std::vector<RedisAddress> parseSentinelList(const std::string& text) {
  std::vector<RedisAddress> out;
  size_t from = 0;
  // With <=, a trailing comma or an empty text still yields one empty item, which is rejected
  // below; after the last item `from` is size + 1 and the loop ends.
  while (from <= text.size()) {
    size_t comma = std::min(text.find(',', from), text.size());
    std::string_view item = std::string_view(text).substr(from, comma - from);
    RedisAddress a = parseHostPort(item, 26379, "--redis-sentinel");
    if (a.host.empty() || a.host.find_first_of(" \t") != std::string::npos)
      throw std::invalid_argument("--redis-sentinel: expected HOST:PORT[,HOST:PORT...], got \"" + text + "\"");
    out.push_back(std::move(a));
    from = comma + 1;
  }
  return out;
}

void applyRedisEnvironment(RedisConfig& c, const Getenv& getenv) {
  if (!c.url.empty() && !c.sentinels.empty())
    throw std::invalid_argument("--redis and --redis-sentinel exclude each other");
  // The command line decides the way to Redis when it names one.
  if (c.url.empty() && c.sentinels.empty()) {
    std::string url = valueOf(getenv, "QELT_ROOM_REDIS_URL");
    std::string sentinels = valueOf(getenv, "QELT_ROOM_REDIS_SENTINELS");
    if (!url.empty() && !sentinels.empty())
      throw std::invalid_argument("QELT_ROOM_REDIS_URL and QELT_ROOM_REDIS_SENTINELS exclude each other");
    c.url = url;
    if (!sentinels.empty()) c.sentinels = parseSentinelList(sentinels);
  }
  // Read only when Sentinels are set, so a master name left in the environment beside a fixed URL
  // does not trip the check below.
  if (c.master.empty() && !c.sentinels.empty()) c.master = valueOf(getenv, "QELT_ROOM_REDIS_MASTER");
  c.primaryAuth = {valueOf(getenv, "QELT_ROOM_REDIS_USER"), valueOf(getenv, "QELT_ROOM_REDIS_PASSWORD")};
  c.sentinelAuth = {valueOf(getenv, "QELT_ROOM_SENTINEL_USER"), valueOf(getenv, "QELT_ROOM_SENTINEL_PASSWORD")};

  if (!c.sentinels.empty() && c.master.empty())
    throw std::invalid_argument("--redis-sentinel needs --redis-master NAME (or QELT_ROOM_REDIS_MASTER)");
  if (c.sentinels.empty() && !c.master.empty())
    throw std::invalid_argument("--redis-master goes with --redis-sentinel");
  // Parsed only for its exception, so that a malformed URL fails here, at configuration time.
  if (!c.url.empty()) parseRedisUrl(c.url);
  if (!c.enabled() && c.waitReplicas > 0)
    throw std::invalid_argument("--redis-wait-replicas needs --redis or --redis-sentinel");
  // WAIT's answer would come after the connection gave up on it.
  if (c.waitReplicas > 0 && c.waitTimeoutMs >= c.timeoutMs)
    throw std::invalid_argument("--redis-wait-timeout must be shorter than --redis-timeout");
}

RedisTarget fixedTarget(const RedisConfig& c) {
  RedisTarget t = parseRedisUrl(c.url);
  // The pair is replaced as a whole, so a user from one source is never combined with a password
  // from the other.
  if (t.auth.password.empty()) t.auth = c.primaryAuth;
  return t;
}

RedisErrorMeaning meaningOfError(std::string_view reply) {
  // READONLY: a replica now. MASTERDOWN: a replica that lost its primary.
  // LOADING: just restarted. NOAUTH, WRONGPASS: the login is gone or changed.
  for (std::string_view code : {"READONLY", "MASTERDOWN", "LOADING", "NOAUTH", "WRONGPASS"})
    if (startsWithWord(reply, code)) return RedisErrorMeaning::Relocate;
  return RedisErrorMeaning::Answer;
}

RoleVerdict roleVerdict(bool error, std::string_view text) {
  if (error)
    return meaningOfError(text) == RedisErrorMeaning::Relocate ? RoleVerdict::NotPrimary : RoleVerdict::Unverified;
  return text == "master" ? RoleVerdict::Primary : RoleVerdict::NotPrimary;
}

std::optional<RedisAddress> primaryFromSentinel(const std::optional<std::vector<std::string>>& answer) {
  if (!answer || answer->size() != 2 || (*answer)[0].empty()) return std::nullopt;
  // A bad port in the answer counts as no answer instead of throwing at the caller.
  try {
    return RedisAddress{(*answer)[0], parsePort((*answer)[1], "Sentinel")};
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

void preferSentinel(std::vector<RedisAddress>& order, size_t answered) {
  // Moves one entry to the front and keeps the others in order: {A, B, C} with 2 becomes {C, A,
  // B}. An index past the end changes nothing.
  if (answered < order.size())
    std::rotate(order.begin(), order.begin() + static_cast<long>(answered),
                order.begin() + static_cast<long>(answered) + 1);
}

int64_t lookupDelayMs(int failures, double jitter) {
  // Clamping the shift to 0..10 keeps it defined for any count. Three failures give 400 ms, and
  // jitter 0.5 makes that 200 + 100 = 300; from the fifth on the pause lies between 500 and 1000.
  const int64_t full = std::min<int64_t>(1000, int64_t{100} << std::clamp(failures - 1, 0, 10));
  return full / 2 + static_cast<int64_t>(static_cast<double>(full / 2) * std::clamp(jitter, 0.0, 1.0));
}

}  // namespace qelt::server
