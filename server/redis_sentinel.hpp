// Where the service finds its Redis: one fixed server, or the primary that
// a set of Sentinels names. The settings (flags and environment) and the
// connection layer's decisions (what a failure means, whom to ask first,
// how long to wait before asking again) as pure functions.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qelt::server {

struct RedisAddress {
  std::string host;
  int port = 0;
  bool operator==(const RedisAddress&) const = default;
};
// "host:port", "[v6]:port".
std::string describe(const RedisAddress& a);

struct RedisCredentials {
  std::string user;  // empty: the default user
  std::string password;
};

struct RedisConfig {
  std::string url;                      // one fixed server; or:
  std::vector<RedisAddress> sentinels;  // the Sentinels to ask for
  std::string master;                   // the primary of this name
  RedisCredentials sentinelAuth;
  RedisCredentials primaryAuth;  // a password in the URL stands before this
  int64_t timeoutMs = 1000;      // to connect, and for each answer
  int64_t waitReplicas = 0;      // WAIT for this many replicas after each write
  int64_t waitTimeoutMs = 100;
  bool enabled() const { return !url.empty() || !sentinels.empty(); }
};

// The fixed server of a redis://[[user]:password@]host[:port][/db] URL.
struct RedisTarget {
  RedisAddress address{"127.0.0.1", 6379};
  RedisCredentials auth;
  int db = 0;
};
// Throws std::invalid_argument on a malformed URL.
RedisTarget parseRedisUrl(const std::string& url);

// The fixed server of `config.url`, with the environment's credentials when
// the URL names none.
RedisTarget fixedTarget(const RedisConfig& config);

// "HOST:PORT[,HOST:PORT...]"; a missing port is Sentinel's 26379. Throws
// std::invalid_argument.
std::vector<RedisAddress> parseSentinelList(const std::string& text);

using Getenv = std::function<const char*(const char*)>;
// Fills what the command line left open from QELT_ROOM_REDIS_URL,
// QELT_ROOM_REDIS_SENTINELS, QELT_ROOM_REDIS_MASTER and the credentials
// from QELT_ROOM_REDIS_USER/_PASSWORD and QELT_ROOM_SENTINEL_USER/_PASSWORD
// (passwords never come from flags, which every user's `ps` shows), then
// checks that the whole makes one way to Redis. Throws std::invalid_argument.
void applyRedisEnvironment(RedisConfig& config, const Getenv& getenv);

// What an error reply from the primary means for the connection layer.
enum class RedisErrorMeaning {
  Answer,   // about this command (out of memory, a busy script, a refused
            // transaction): the connection and the primary stay in use
  Relocate  // the server is no longer a primary we can use (turned replica,
            // loading, lost its primary, forgot our login): drop the
            // connection and look the primary up again
};
RedisErrorMeaning meaningOfError(std::string_view errorReply);

// What the answer to ROLE says about a server a Sentinel named.
enum class RoleVerdict { Primary, NotPrimary, Unverified };
// `error`: ROLE was answered with an error reply. A user the ACL denies
// ROLE, or a proxy that does not know it, leaves the role Unverified (the
// writes' READONLY answers would tell); a server that is loading or lost
// its primary is NotPrimary.
RoleVerdict roleVerdict(bool error, std::string_view text);

// The answer to SENTINEL GET-MASTER-ADDR-BY-NAME: nothing when the Sentinel
// does not know the name (a nil answer) or the answer is not an address.
std::optional<RedisAddress> primaryFromSentinel(const std::optional<std::vector<std::string>>& answer);

// Sentinel's own advice: the one that answered is asked first next time.
void preferSentinel(std::vector<RedisAddress>& order, size_t answered);

// Pause after the `failures`-th failed look-up in a row (1, 2, ...):
// doubling from 100 ms to at most 1 s, scaled by `jitter` (0..1) into its
// upper half so that instances do not ask in step.
int64_t lookupDelayMs(int failures, double jitter);

}  // namespace qelt::server
