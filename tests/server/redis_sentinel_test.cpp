// The Redis connection layer's settings and decisions, as tables.
#include "redis_sentinel.hpp"

#include <gtest/gtest.h>

#include <map>

#include "options.hpp"

namespace qelt::server {
namespace {

using Addresses = std::vector<RedisAddress>;

// Hosts and ports come out in written order, and an entry without a port gets 26379. Brackets keep
// an IPv6 address's own colons apart from the port's: "[::1]:5000" gives host "::1" and port 5000,
// while "[fe80::1]" gives 26379.
TEST(RedisSentinel, SentinelLists) {
  const std::vector<std::pair<std::string, Addresses>> good = {
      {"10.0.0.5:26379", {{"10.0.0.5", 26379}}},
      {"a:1,b:2,c:3", {{"a", 1}, {"b", 2}, {"c", 3}}},
      {"sentinel.example", {{"sentinel.example", 26379}}},
      {"[::1]:5000,[fe80::1]", {{"::1", 5000}, {"fe80::1", 26379}}},
  };
  for (const auto& [text, want] : good) EXPECT_EQ(parseSentinelList(text), want) << text;
  // One broken entry rejects the whole list: "a:1," throws because of the empty entry after the
  // comma. The ports 0 and 65536 sit just outside the valid range of 1 to 65535, and "[::1]:"
  // shows that a colon must be followed by a port rather than falling back to the default.
  for (std::string bad : {"", ",", "a:1,", "a:1,,b:2", ":26379", "a:0", "a:65536", "a:x", "a b:1", "[::1]:"})
    EXPECT_THROW(parseSentinelList(bad), std::invalid_argument) << bad;
  // describe goes the other way and puts the brackets back around a host that has colons; without
  // them "::1:5000" could be read as one longer address.
  EXPECT_EQ(describe({"::1", 5000}), "[::1]:5000");
  EXPECT_EQ(describe({"10.0.0.5", 6379}), "10.0.0.5:6379");
}

TEST(RedisSentinel, UrlsAndTheirCredentials) {
  struct Case {
    std::string url;
    // Goes in as the config's primaryAuth before the call; the three fields below are the expected
    // result.
    RedisCredentials env;
    RedisAddress address;
    RedisCredentials auth;
    int db;
  };
  // The login is taken whole from one side, not field by field. In the last row the URL has just a
  // password, so the expected user is "" and not the environment's "u"; mixing the two would send
  // a pair that belongs to neither.
  const std::vector<Case> cases = {
      {"redis://", {}, {"127.0.0.1", 6379}, {}, 0},
      {"redis://h:1/2", {}, {"h", 1}, {}, 2},
      {"redis://:pw@h", {}, {"h", 6379}, {"", "pw"}, 0},
      {"redis://u:pw@[::1]:7000/3", {}, {"::1", 7000}, {"u", "pw"}, 3},
      // The environment's login stands in only where the URL has none.
      {"redis://h", {"u", "env"}, {"h", 6379}, {"u", "env"}, 0},
      {"redis://:pw@h", {"u", "env"}, {"h", 6379}, {"", "pw"}, 0},
  };
  for (const Case& c : cases) {
    RedisConfig config;
    config.url = c.url;
    config.primaryAuth = c.env;
    RedisTarget t = fixedTarget(config);
    EXPECT_EQ(t.address, c.address) << c.url;
    EXPECT_EQ(t.auth.user, c.auth.user) << c.url;
    EXPECT_EQ(t.auth.password, c.auth.password) << c.url;
    EXPECT_EQ(t.db, c.db) << c.url;
  }
  // These go straight to parseRedisUrl, without a config: another scheme, a port that is no number
  // or is 0, and a database that is no number or is negative.
  for (std::string bad : {"http://x", "redis://h:port", "redis://h:0", "redis://h/x", "redis://h/-1"})
    EXPECT_THROW(parseRedisUrl(bad), std::invalid_argument) << bad;
}

// The table settles which source decides how Redis is reached when the command line and the
// environment both speak, and which combinations are refused. The part after the loop covers the
// logins, which are read from the environment.
TEST(RedisSentinel, FlagsAndEnvironment) {
  struct Case {
    std::string what;
    // The config as the command line would have left it; applyRedisEnvironment then completes or
    // refuses it in place.
    RedisConfig flags;
    std::map<std::string, std::string> env;
    std::string error;  // a part of the message, or empty when accepted
    std::string url;
    Addresses sentinels;
    std::string master;
  };
  RedisConfig none;
  RedisConfig url;
  url.url = "redis://flag";
  RedisConfig viaSentinels;
  viaSentinels.sentinels = {{"s", 1}};
  viaSentinels.master = "m";
  RedisConfig sentinelsOnly;
  sentinelsOnly.sentinels = {{"s", 1}};
  RedisConfig masterOnly;
  masterOnly.master = "m";
  // Complete in both ways, so the conflict is the one thing wrong with it and no other message can
  // come first.
  RedisConfig both = viaSentinels;
  both.url = "redis://flag";
  RedisConfig waitAlone;
  waitAlone.waitReplicas = 1;
  // Starts from a config with a URL, since without Redis the refusal would be the one that
  // waitAlone tests. The wait equals the connection timeout instead of exceeding it, which pins
  // the bound as strict: equal is already too long.
  RedisConfig waitTooLong = url;
  waitTooLong.waitReplicas = 1;
  waitTooLong.waitTimeoutMs = waitTooLong.timeoutMs;
  RedisConfig badUrl;
  badUrl.url = "http://x";
  // Precedence goes by way of connecting, not by single variable. A URL flag makes the
  // environment's Sentinels and master name both drop out, so that row ends with an empty list and
  // an empty master. A conflict is an error where one source names both ways; across sources the
  // flags win. A flag list without a master may still take the name from the environment.
  const std::vector<Case> cases = {
      {"nothing: memory", none, {}, "", "", {}, ""},
      {"URL from the environment", none, {{"QELT_ROOM_REDIS_URL", "redis://env"}}, "", "redis://env", {}, ""},
      {"an empty variable is no variable", none, {{"QELT_ROOM_REDIS_URL", ""}}, "", "", {}, ""},
      {"the flag's URL wins", url, {{"QELT_ROOM_REDIS_URL", "redis://env"}}, "", "redis://flag", {}, ""},
      {"Sentinels from the environment",
       none,
       {{"QELT_ROOM_REDIS_SENTINELS", "a:1,b:2"}, {"QELT_ROOM_REDIS_MASTER", "rooms"}},
       "",
       "",
       {{"a", 1}, {"b", 2}},
       "rooms"},
      {"Sentinel flags win over an environment URL",
       viaSentinels,
       {{"QELT_ROOM_REDIS_URL", "redis://env"}},
       "",
       "",
       {{"s", 1}},
       "m"},
      {"a URL flag wins over environment Sentinels",
       url,
       {{"QELT_ROOM_REDIS_SENTINELS", "a:1"}, {"QELT_ROOM_REDIS_MASTER", "rooms"}},
       "",
       "redis://flag",
       {},
       ""},
      {"the master's name from the environment",
       sentinelsOnly,
       {{"QELT_ROOM_REDIS_MASTER", "env"}},
       "",
       "",
       {{"s", 1}},
       "env"},
      {"both ways on the command line", both, {}, "exclude each other", "", {}, ""},
      {"both ways in the environment",
       none,
       {{"QELT_ROOM_REDIS_URL", "redis://env"}, {"QELT_ROOM_REDIS_SENTINELS", "a:1"}},
       "exclude each other",
       "",
       {},
       ""},
      {"Sentinels without a master", sentinelsOnly, {}, "needs --redis-master", "", {}, ""},
      {"a master without Sentinels", masterOnly, {}, "goes with --redis-sentinel", "", {}, ""},
      {"bad Sentinels in the environment", none, {{"QELT_ROOM_REDIS_SENTINELS", "a:x"}}, "bad port", "", {}, ""},
      {"a bad URL", badUrl, {}, "redis://", "", {}, ""},
      {"waiting for replicas without Redis", waitAlone, {}, "needs --redis", "", {}, ""},
      {"waiting as long as a connection may", waitTooLong, {}, "shorter than --redis-timeout", "", {}, ""},
  };
  for (const Case& c : cases) {
    RedisConfig config = c.flags;
    // Replaces the process environment with the row's map, so rows can't affect one another. An
    // unset name gives nullptr and a set but empty one gives "", the difference that the row about
    // an empty variable depends on. The pointer refers into c.env, which outlives the call.
    auto getenv = [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    if (!c.error.empty()) {
      // Written out instead of using EXPECT_THROW because the message is checked too. The failure
      // line is reached when the call returns normally; an exception of another type escapes and
      // fails the test.
      try {
        applyRedisEnvironment(config, getenv);
        ADD_FAILURE() << c.what << ": accepted";
      } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.what << ": " << e.what();
      }
      // After a refusal the config isn't compared, so url, sentinels and master in the error rows
      // are placeholders.
      continue;
    }
    applyRedisEnvironment(config, getenv);
    EXPECT_EQ(config.url, c.url) << c.what;
    EXPECT_EQ(config.sentinels, c.sentinels) << c.what;
    EXPECT_EQ(config.master, c.master) << c.what;
  }

  // The primary and the Sentinels have separate logins. No user is given for the Sentinels, and
  // that must stay empty instead of borrowing "rooms" from the primary.
  RedisConfig config = viaSentinels;
  const std::map<std::string, std::string> env = {{"QELT_ROOM_REDIS_USER", "rooms"},
                                                  {"QELT_ROOM_REDIS_PASSWORD", "primary-secret"},
                                                  {"QELT_ROOM_SENTINEL_PASSWORD", "sentinel-secret"}};
  applyRedisEnvironment(config, [&](const char* name) -> const char* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  });
  EXPECT_EQ(config.primaryAuth.user, "rooms");
  EXPECT_EQ(config.primaryAuth.password, "primary-secret");
  EXPECT_EQ(config.sentinelAuth.user, "");
  EXPECT_EQ(config.sentinelAuth.password, "sentinel-secret");
}

// Runs the same settings through the real option parser: a time is written with its unit and
// stored in milliseconds, so "250ms" becomes 250, and the list follows the port default seen
// above.
TEST(RedisSentinel, CommandLine) {
  ServerOptions o = parseServerOptions({"--redis-sentinel", "a:1,b", "--redis-master", "rooms", "--redis-timeout",
                                        "250ms", "--redis-wait-replicas", "1", "--redis-wait-timeout", "50ms"});
  EXPECT_EQ(o.redis.sentinels, (Addresses{{"a", 1}, {"b", 26379}}));
  EXPECT_EQ(o.redis.master, "rooms");
  EXPECT_EQ(o.redis.timeoutMs, 250);
  EXPECT_EQ(o.redis.waitReplicas, 1);
  EXPECT_EQ(o.redis.waitTimeoutMs, 50);
  // Pins the defaults. Without a Redis flag the layer is off, although its timeouts already hold
  // usable values.
  ServerOptions defaults = parseServerOptions({});
  EXPECT_FALSE(defaults.redis.enabled());
  EXPECT_EQ(defaults.redis.timeoutMs, 1000);
  EXPECT_EQ(defaults.redis.waitReplicas, 0);
  EXPECT_EQ(defaults.redis.waitTimeoutMs, 100);
  // One flag per row with its value missing, empty, malformed or out of range; 101 replicas is
  // refused as well as -1.
  const std::vector<std::vector<std::string>> bad = {
      {"--redis-sentinel"},          {"--redis-sentinel", ""},        {"--redis-sentinel", "a:b"},
      {"--redis-timeout", "0"},      {"--redis-wait-replicas", "-1"}, {"--redis-wait-replicas", "101"},
      {"--redis-wait-timeout", "0"},
  };
  // args.back() labels a failing row with its value, or with the flag's name where the value is
  // missing; no row is empty, so back() is valid.
  for (const auto& args : bad) EXPECT_THROW(parseServerOptions(args), std::invalid_argument) << args.back();
}

// The first word of the reply decides, compared whole. "READONLY" with no text after it still
// counts, while "READONLYISH" must not match as a prefix. Unknown codes and an empty reply fall to
// Answer.
TEST(RedisSentinel, WhatAnErrorAnswerMeans) {
  using enum RedisErrorMeaning;
  const std::vector<std::pair<std::string, RedisErrorMeaning>> cases = {
      {"READONLY You can't write against a read only replica.", Relocate},
      {"MASTERDOWN Link with MASTER is down and replica-serve-stale-data is set to 'no'.", Relocate},
      {"LOADING Redis is loading the dataset in memory", Relocate},
      {"NOAUTH Authentication required.", Relocate},
      {"WRONGPASS invalid username-password pair or user is disabled.", Relocate},
      {"READONLY", Relocate},
      {"OOM command not allowed when used memory > 'maxmemory'.", Answer},
      {"BUSY Redis is busy running a script.", Answer},
      {"EXECABORT Transaction discarded because of previous errors.", Answer},
      {"NOPERM this user has no permissions to run the 'eval' command", Answer},
      {"ERR wrong number of arguments for 'set' command", Answer},
      {"NOSCRIPT No matching script.", Answer},
      {"READONLYISH not a code we know", Answer},
      {"", Answer},
  };
  for (const auto& [reply, meaning] : cases) EXPECT_EQ(meaningOfError(reply), meaning) << reply;
}

// The verdict depends on two inputs: whether the reply was an error, and its text.
TEST(RedisSentinel, RoleVerdicts) {
  using enum RoleVerdict;
  struct Case {
    bool error;
    std::string text;
    RoleVerdict verdict;
  };
  // Without an error, just "master" makes a Primary; even an empty role is NotPrimary. Errors
  // split in two: if the command itself is forbidden or unknown, the role stays Unverified, but
  // LOADING and MASTERDOWN tell enough about the server's state to give NotPrimary.
  const std::vector<Case> cases = {
      {false, "master", Primary},
      {false, "slave", NotPrimary},
      {false, "sentinel", NotPrimary},
      {false, "", NotPrimary},
      {true, "NOPERM this user has no permissions to run the 'role' command", Unverified},
      {true, "ERR unknown command 'ROLE'", Unverified},
      {true, "LOADING Redis is loading the dataset in memory", NotPrimary},
      {true, "MASTERDOWN Link with MASTER is down", NotPrimary},
  };
  for (const Case& c : cases) EXPECT_EQ(roleVerdict(c.error, c.text), c.verdict) << c.text;
}

TEST(RedisSentinel, SentinelAnswers) {
  using Answer = std::optional<std::vector<std::string>>;
  // An address comes out only for exactly two texts, a host that isn't empty and a port that is a
  // valid number. Anything else gives nullopt and not an exception, so a caller has one failure
  // case to handle. An absent answer and a present but empty list are separate rows because they
  // are different values of the optional.
  const std::vector<std::pair<Answer, std::optional<RedisAddress>>> cases = {
      {Answer{{"10.0.0.6", "6379"}}, RedisAddress{"10.0.0.6", 6379}},
      {Answer{{"::1", "7000"}}, RedisAddress{"::1", 7000}},
      {std::nullopt, std::nullopt},  // the name is not one it monitors
      {Answer{std::vector<std::string>{}}, std::nullopt},
      {Answer{{"10.0.0.6"}}, std::nullopt},
      {Answer{{"10.0.0.6", "0"}}, std::nullopt},
      {Answer{{"10.0.0.6", "port"}}, std::nullopt},
      {Answer{{"", "6379"}}, std::nullopt},
      {Answer{{"10.0.0.6", "6379", "extra"}}, std::nullopt},
  };
  for (const auto& [answer, want] : cases) EXPECT_EQ(primaryFromSentinel(answer), want);
}

// The chosen entry moves to the front and the others keep their order. Index 2 turns a, b, c into
// c, a, b; swapping the first and third would give c, b, a and fail.
TEST(RedisSentinel, TheSentinelThatAnsweredIsAskedFirst) {
  const Addresses abc = {{"a", 1}, {"b", 2}, {"c", 3}};
  const std::vector<std::pair<size_t, Addresses>> cases = {
      {0, abc},
      {1, {{"b", 2}, {"a", 1}, {"c", 3}}},
      {2, {{"c", 3}, {"a", 1}, {"b", 2}}},
      {3, abc},  // out of range: unchanged
  };
  for (const auto& [answered, want] : cases) {
    // preferSentinel reorders in place, so each row needs a fresh copy.
    Addresses order = abc;
    preferSentinel(order, answered);
    EXPECT_EQ(order, want) << answered;
  }
}

// The pause lies between half of a ceiling and the ceiling, with jitter choosing the point. The
// ceiling is 100 ms, doubled per further failure and capped at 1000. Two failures give a ceiling
// of 200, so jitter 0.5 means 100 + 0.5 * 100 = 150; five would give 1600, capped to 1000, so
// jitter 0 means 500.
TEST(RedisSentinel, PausesBetweenLookups) {
  struct Case {
    int failures;
    double jitter;
    int64_t ms;
  };
  // The last rows check inputs out of range: fewer than one failure counts as one, and jitter is
  // clamped to 0 to 1, so 7 acts as 1 and -1 as 0. Forty failures stay at the cap.
  const std::vector<Case> cases = {
      {1, 0, 50},   {1, 1, 100},   {2, 0, 100}, {2, 0.5, 150}, {3, 1, 400}, {4, 1, 800}, {5, 0, 500},
      {5, 1, 1000}, {40, 1, 1000}, {0, 1, 100}, {-3, 0, 50},   {1, 7, 100}, {1, -1, 50},
  };
  for (const Case& c : cases) EXPECT_EQ(lookupDelayMs(c.failures, c.jitter), c.ms) << c.failures << " " << c.jitter;
}

}  // namespace
}  // namespace qelt::server
