/*
 * Turns the command line into a checked ServerOptions, and turns one back into text for the log.
 * The parser walks the arguments once, left to right; small helpers convert each value and throw
 * std::invalid_argument for malformed or out-of-range text. Defaults and checks that depend on
 * more than one flag wait until the walk is over, so the order of flags does not matter. The usage
 * text repeats the defaults by hand and must be changed along with them.
 */
#include "options.hpp"

#include <charconv>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <thread>

namespace qelt::server {

namespace {

// Both ends of the range are allowed. The whole text must be used up, so "12x", " 12" and "+12"
// are refused, as is a number too large for int64_t.
int64_t parseInteger(const std::string& flag, const std::string& text, int64_t min, int64_t max) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size() || v < min || v > max)
    throw std::invalid_argument(flag + ": expected a whole number from " + std::to_string(min) + " to " +
                                std::to_string(max) + ", got \"" + text + "\"");
  return v;
}

double parseRate(const std::string& flag, const std::string& text) {
  double v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars also accepts "nan" and "inf". Written as !(v >= 0), the test refuses NaN, which v <
  // 0 would let through; the upper bound refuses infinity. Fractions such as 0.5 are fine.
  if (ec != std::errc() || p != text.data() + text.size() || !(v >= 0) || v > 1e9)
    throw std::invalid_argument(flag + ": expected a number of requests per second, got \"" + text + "\"");
  return v;
}

// "512M", "2G", "300K" (powers of 1024) or a bare number of bytes, at
// least `min`.
int64_t parseBytes(const std::string& flag, const std::string& text, int64_t min = 1) {
  // Stays 1 when there is no known suffix, which is how the code below knows whether to strip the
  // last character. An unknown suffix such as "5T" stays in the digits and fails the parse.
  int64_t scale = 1;
  std::string digits = text;
  if (!text.empty()) {
    switch (text.back()) {
      case 'K':
      case 'k':
        scale = int64_t{1} << 10;
        break;
      case 'M':
      case 'm':
        scale = int64_t{1} << 20;
        break;
      case 'G':
      case 'g':
        scale = int64_t{1} << 30;
        break;
    }
    if (scale != 1) digits.pop_back();
  }
  int64_t v = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // The result is capped at 2^50 bytes. Dividing the cap by the scale, before multiplying, keeps
  // the product from overflowing: for "2G", 2 is compared with 2^20 and the result is 2147483648.
  // A lone "M" leaves no digits and is refused.
  if (ec != std::errc() || p != digits.data() + digits.size() || digits.empty() || v < min ||
      v > (int64_t{1} << 50) / scale)
    throw std::invalid_argument(flag + ": expected a size such as 512M, 2G or a number of bytes, got \"" + text + "\"");
  return v * scale;
}

// Splits at the last colon, since an IPv6 address has colons of its own: "[::1]:8080" gives host
// "::1" and port 8080. An empty host is refused.
void parseListen(const std::string& flag, const std::string& text, std::string& host, uint16_t& port) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) throw std::invalid_argument(flag + ": expected ADDR:PORT");
  host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // The range check comes first, so the narrowing cast cannot change the value. Port 0 passes, and
  // an empty port is an error.
  port = static_cast<uint16_t>(parseInteger(flag, text.substr(colon + 1), 0, 65535));
}

}  // namespace

// Zero is accepted here; flags that need a positive time check that themselves. Negative numbers
// and text without leading digits throw.
int64_t parseDurationMs(const std::string& text) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p == text.data() || v < 0) throw std::invalid_argument("bad duration \"" + text + "\"");
  // Whatever follows the digits is the unit, so "250ms" leaves "ms", and "1.5s" leaves ".5s",
  // which is refused.
  std::string unit(p, text.data() + text.size());
  int64_t scale = 0;
  if (unit == "ms")
    scale = 1;
  else if (unit == "s" || unit.empty())
    scale = 1000;
  else if (unit == "m")
    scale = 60 * 1000;
  else if (unit == "h")
    scale = 3600 * 1000;
  else
    throw std::invalid_argument("bad duration unit in \"" + text + "\" (use ms, s, m or h)");
  // Checked before multiplying, as signed overflow is undefined. Each accepted unit has set a
  // scale above zero, so the division is valid.
  if (v > INT64_MAX / scale) throw std::invalid_argument("duration too long: \"" + text + "\"");
  return v * scale;
}

std::string serverUsage() {
  return "usage: qelt-room-server [options]\n"
         "  --listen ADDR:PORT        address to serve on (default 127.0.0.1:8080; port 0 picks a free one)\n"
         "  --tls-cert FILE           PEM certificate chain; with --tls-key serves HTTPS\n"
         "  --tls-key FILE            PEM private key\n"
         "  --redis URL               keep rooms in Redis (redis://[:password@]host[:port][/db]);\n"
         "                            without it rooms live in this process\n"
         "  --max-rooms N             rooms at most (default 10000)\n"
         "  --member-timeout DUR      remove members silent this long (default 60s)\n"
         "  --active-window DUR       members active while seen within this (default 20s)\n"
         "  --room-lifetime DUR       rooms end this long after creation (default 6h)\n"
         "  --rate N                  requests per second per client address, 0 = unlimited (default 50)\n"
         "  --rate-burst N            requests a client address may send at once (default 2 x rate)\n"
         "  --rate-bytes SIZE         bytes of answers per second per client address, bursts of twice\n"
         "                            that, 0 = unlimited (default 2M)\n"
         "  --failed-joins N          failed joins per minute per client address, 0 = unlimited (default 20)\n"
         "  --create-limit N          rooms a client address may create per minute, 0 = unlimited (default 6)\n"
         "  --max-room-bytes SIZE     bytes rooms may hold before new rooms and joins are refused (default 512M)\n"
         "  --max-connections N       open connections at most (default 10000)\n"
         "  --max-connections-per-address N\n"
         "                            open connections per client address; at it a new one replaces the\n"
         "                            one waiting longest for a request (default 64, 0 = no cap; with\n"
         "                            --trust-proxy no cap unless given: the proxy is one address)\n"
         "  --threads N               accept loops (default: one per core)\n"
         "  --request-timeout DUR     time to receive one request (default 10s)\n"
         "  --trust-proxy             take the client address from X-Forwarded-For (behind a load balancer)\n"
         "  --redis-sentinel H:P,...  keep rooms in the Redis primary these Sentinels name (instead of --redis)\n"
         "  --redis-master NAME       the primary's name in the Sentinels' configuration\n"
         "  --redis-timeout DUR       to connect to Redis and for each answer (default 1s)\n"
         "  --redis-wait-replicas N   after each write wait until N replicas have it (default 0: do not wait)\n"
         "  --redis-wait-timeout DUR  but no longer than this (default 100ms)\n"
         "  --metrics-listen ADDR:PORT\n"
         "                            serve /metrics (and /healthz) there, plain HTTP (default: nowhere)\n"
         "  --log-level LEVEL         error, warn, info or debug (each request) (default info)\n"
         "Durations: 250ms, 20s, 10m, 6h; sizes: 300K, 2M, 1G. Per-address limits count an IPv6 client by\n"
         "its /64. Stops cleanly on SIGINT or SIGTERM; SIGHUP reloads the TLS\n"
         "certificate and key. QELT_ROOM_REDIS_URL in the environment stands for --redis (keeps a password\n"
         "out of the process list); QELT_ROOM_REDIS_SENTINELS and QELT_ROOM_REDIS_MASTER for the Sentinel\n"
         "flags; passwords come only from there: QELT_ROOM_REDIS_PASSWORD (and _USER) for the primary,\n"
         "QELT_ROOM_SENTINEL_PASSWORD (and _USER) for the Sentinels.\n";
}

namespace {

std::string withoutPassword(const std::string& url) {
  size_t scheme = url.find("://");
  size_t at = url.rfind('@');
  if (scheme == std::string::npos || at == std::string::npos || at < scheme) return url;
  return url.substr(0, scheme + 3) + url.substr(at + 1);
}

// %g drops trailing zeros: 2097152 bytes read "2 MiB", 1572864 read "1.5 MiB".
std::string mib(double bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%g MiB", bytes / (1 << 20));
  return text;
}

// A rate of 0 means unlimited and is put in words, "no requests/s limit", so that the log does not
// seem to say nothing is allowed.
std::string perSecond(double rate, const std::string& what) {
  if (rate <= 0) return "no " + what + " limit";
  char text[64];
  std::snprintf(text, sizeof text, "%g", rate);
  return text + (" " + what);
}

}  // namespace

std::string describeOptions(const ServerOptions& o) {
  const ServiceConfig& c = o.service;
  const HttpServerConfig& h = o.http;
  // For limits where 0 switches the limit off: 0 reads "any".
  auto count = [](int64_t n) { return n > 0 ? std::to_string(n) : std::string("any"); };
  std::string out = "rooms in memory";
  if (!o.redis.url.empty()) out = "rooms in Redis at " + withoutPassword(o.redis.url);
  // Comes after the URL case and replaces its text, so with both set the line names the Sentinels.
  if (!o.redis.sentinels.empty())
    out = "rooms in the Redis primary \"" + o.redis.master + "\" named by " +
          std::to_string(o.redis.sentinels.size()) + " Sentinels";
  out += "; " + std::to_string(h.threads) + " threads; per address" +
         (h.trustProxy ? " (from X-Forwarded-For): " : ": ") + perSecond(c.ratePerSecond, "requests/s") + ", " +
         (c.bytesPerSecond > 0 ? mib(c.bytesPerSecond) + "/s of answers" : std::string("no answer bytes limit")) +
         ", " + count(h.maxConnectionsPerAddress) + " connections, " + count(c.createsPerMinute) + " rooms and " +
         count(c.failedJoinsPerMinute) + " failed joins a minute; in all: " + std::to_string(h.maxConnections) +
         " connections, " + std::to_string(c.maxRooms) + " rooms, " + mib(static_cast<double>(c.maxRoomBytes)) +
         " of rooms; log level ";
  // Indexed by the numeric value of LogLevel, so a new or moved level must be changed here too.
  const char* levels[] = {"error", "warn", "info", "debug"};
  return out + levels[static_cast<int>(o.logLevel)];
}

ServerOptions parseServerOptions(const std::vector<std::string>& args) {
  ServerOptions o;
  // hardware_concurrency may return 0 when the number of cores is unknown; at least one thread is
  // needed to serve.
  o.http.threads = std::max(1u, std::thread::hardware_concurrency());
  // The burst default depends on the final rate, so only the fact that the flag was given is noted
  // here.
  bool burstGiven = false;
  // Empty means the flag was not given, which differs from an explicit 0 (no cap).
  std::optional<int64_t> perAddress;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& flag = args[i];
    // Moves i onto the value, so the loop goes on after it. `flag` is a reference to the earlier
    // element and still names the flag afterwards. The next argument is taken whatever it looks
    // like: in "--listen --help" the address is "--help", which then fails to parse.
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw std::invalid_argument(flag + ": missing value");
      return args[++i];
    };
    auto duration = [&]() {
      try {
        int64_t ms = parseDurationMs(value());
        if (ms <= 0) throw std::invalid_argument("must be positive");
        return ms;
      } catch (const std::invalid_argument& e) {
        // parseDurationMs does not know which flag it serves, so its message is thrown again with
        // the flag in front, as in "--member-timeout: must be positive".
        throw std::invalid_argument(flag + ": " + e.what());
      }
    };
    if (flag == "--help" || flag == "-h")
      o.help = true;
    else if (flag == "--listen")
      parseListen(flag, value(), o.http.host, o.http.port);
    else if (flag == "--metrics-listen")
      parseListen(flag, value(), o.http.metricsHost, o.http.metricsPort);
    else if (flag == "--tls-cert")
      o.http.tlsCert = value();
    else if (flag == "--tls-key")
      o.http.tlsKey = value();
    else if (flag == "--redis")
      o.redis.url = value();
    else if (flag == "--max-rooms")
      o.service.maxRooms = parseInteger(flag, value(), 1, INT32_MAX);
    else if (flag == "--member-timeout")
      o.service.limits.memberTimeoutMs = duration();
    else if (flag == "--active-window")
      o.service.limits.activeWindowMs = duration();
    else if (flag == "--room-lifetime")
      o.service.limits.roomLifetimeMs = duration();
    else if (flag == "--rate")
      o.service.ratePerSecond = parseRate(flag, value());
    else if (flag == "--rate-burst") {
      o.service.rateBurst = parseRate(flag, value());
      burstGiven = true;
    } else if (flag == "--rate-bytes")
      o.service.bytesPerSecond = static_cast<double>(parseBytes(flag, value(), 0));
    else if (flag == "--failed-joins")
      o.service.failedJoinsPerMinute = parseInteger(flag, value(), 0, INT32_MAX);
    else if (flag == "--create-limit")
      o.service.createsPerMinute = parseInteger(flag, value(), 0, INT32_MAX);
    else if (flag == "--max-room-bytes")
      o.service.maxRoomBytes = parseBytes(flag, value());
    else if (flag == "--max-connections")
      o.http.maxConnections = parseInteger(flag, value(), 1, 1000000);
    else if (flag == "--max-connections-per-address")
      perAddress = parseInteger(flag, value(), 0, 1000000);
    else if (flag == "--threads")
      o.http.threads = static_cast<int>(parseInteger(flag, value(), 1, 256));
    else if (flag == "--request-timeout")
      o.http.requestTimeout = std::chrono::milliseconds(duration());
    else if (flag == "--trust-proxy")
      o.http.trustProxy = true;
    else if (flag == "--redis-sentinel")
      o.redis.sentinels = parseSentinelList(value());
    else if (flag == "--redis-master")
      o.redis.master = value();
    else if (flag == "--redis-timeout")
      o.redis.timeoutMs = duration();
    else if (flag == "--redis-wait-replicas")
      o.redis.waitReplicas = parseInteger(flag, value(), 0, 100);
    else if (flag == "--redis-wait-timeout")
      o.redis.waitTimeoutMs = duration();
    else if (flag == "--log-level") {
      std::optional<LogLevel> level = parseLogLevel(value());
      if (!level) throw std::invalid_argument("--log-level: expected error, warn, info or debug");
      o.logLevel = *level;
    } else
      throw std::invalid_argument("unknown option " + flag);
  }
  // True when exactly one of the two is set; with neither, no TLS files are configured.
  if (o.http.tlsCert.empty() != o.http.tlsKey.empty())
    throw std::invalid_argument("--tls-cert and --tls-key go together");
  // Needs the final rate, as --rate may come after other flags: --rate 30 alone gives a burst of
  // 60.
  if (!burstGiven) o.service.rateBurst = 2 * o.service.ratePerSecond;
  // No flag sets this one; it follows the byte rate, so 0 (unlimited) stays 0.
  o.service.bytesBurst = 2 * o.service.bytesPerSecond;
  // A given value wins, even 0. Otherwise the cap is 64, or none behind a proxy, where all clients
  // would share the proxy's single address and use up one cap together.
  o.http.maxConnectionsPerAddress = perAddress.value_or(o.http.trustProxy ? 0 : 64);
  // Also applies to the derived burst: --rate 0.4 alone gives 0.8 and is refused, so such a rate
  // needs --rate-burst 1 or more. A rate of 0 skips the check.
  if (o.service.ratePerSecond > 0 && o.service.rateBurst < 1)
    throw std::invalid_argument("--rate-burst: must be at least 1");
  // Equal values pass. Defaults count too: with the 20s window the usage text gives,
  // --member-timeout 10s alone is refused until --active-window is lowered as well.
  if (o.service.limits.activeWindowMs > o.service.limits.memberTimeoutMs)
    throw std::invalid_argument("--active-window must not exceed --member-timeout");
  return o;
}

}  // namespace qelt::server
