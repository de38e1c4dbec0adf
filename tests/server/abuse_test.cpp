// The real qelt-room-server against what an attacker tries from outside:
// forged and odd X-Forwarded-For headers, many addresses of one IPv6
// subscriber, a flood of idle connections from one address, a reload signal
// during start-up, an unanswering or too old Redis, and load figures asked
// for on the public port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "fake_redis.hpp"
#include "processes.hpp"
#include "room/protocol.hpp"
#include "service.hpp"
#include "support/temp_dir.hpp"

namespace qelt::test {
namespace {

using namespace std::chrono_literals;

TempDir& scratch() {
  static TempDir dir;
  return dir;
}

std::unique_ptr<RoomServer> start(const std::vector<std::string>& flags,
                                  const std::function<void(pid_t)>& started = {}) {
  return startServer(flags, nullptr, scratch().path() / "logs", started);
}

HttpResult get(const std::string& url, const std::string& source = "") {
  HttpOptions o;
  o.method = "GET";
  o.sourceAddress = source;
  return httpRequest(url, "", o);
}

std::string createBody() {
  RoomRequest r;
  r.op = static_cast<uint32_t>(RoomOp::Create);
  r.hasUpdate = true;
  r.update.playerName = "a";
  r.update.contentHash = contentHash(r.update);
  return encodeRoomRequest(r);
}

HttpResult post(const RoomServer& s, const HttpOptions& o) { return httpRequest(s.baseUrl + "/api", createBody(), o); }

// The status of a create sent with these X-Forwarded-For lines (none: no
// header; "" : the header with an empty value).
uint32_t createWith(const RoomServer& s, const std::vector<std::string>& forwarded) {
  HttpOptions o;
  for (const std::string& f : forwarded) o.headers.push_back(f.empty() ? "X-Forwarded-For;" : "X-Forwarded-For: " + f);
  HttpResult r = post(s, o);
  EXPECT_EQ(r.status, 200) << r.error;
  return r.status == 200 ? decodeRoomResponse(r.body).status : 999;
}

// Creation counts run in minute windows: the checks of a test stay in one.
void awayFromTheWindowEnd() {
  if (int64_t intoWindow = server::wallClockMs() % 60000; intoWindow > 50000)
    std::this_thread::sleep_for(std::chrono::milliseconds(60100 - intoWindow));
}

// Behind a trusted proxy the client is the last address of the last
// X-Forwarded-For line, port stripped; anything that is not an address
// leaves the connection's own address.
TEST(Abuse, ForwardedForTakesTheLastValidAddress) {
  auto s = start({"--trust-proxy", "--create-limit", "2", "--rate", "0"});
  awayFromTheWindowEnd();
  struct Client {
    const char* what;
    std::vector<std::vector<std::string>> requests;  // the header lines of each create; all one client
  };
  const std::vector<Client> clients = {
      {"two header lines",
       {{"198.51.100.1", "198.51.100.30"}, {"203.0.113.9, 198.51.100.2", "198.51.100.30"}, {"198.51.100.30"}}},
      {"a port", {{"198.51.100.40:5555"}, {"198.51.100.40:6666"}, {"198.51.100.40"}}},
      {"an IPv6 address with a port", {{"[2001:db8:40::1]:443"}, {"2001:db8:40::1"}, {"[2001:db8:40::1]"}}},
      {"garbage, an empty value and no header: the connection's address",
       {{"not-an-address"}, {""}, {"198.51.100.50, 300.1.2.3"}, {"unknown"}, {}}},
  };
  for (const Client& c : clients) {
    SCOPED_TRACE(c.what);
    std::vector<uint32_t> statuses;
    for (const auto& lines : c.requests) statuses.push_back(createWith(*s, lines));
    EXPECT_EQ(statuses[0], 0u);
    EXPECT_EQ(statuses[1], 0u);
    for (size_t i = 2; i < statuses.size(); ++i) EXPECT_EQ(statuses[i], server::kStatusTooManyAttempts) << i;
  }
  // The first line's and the garbage entries' addresses were never charged.
  for (const char* other : {"198.51.100.1", "203.0.113.9", "198.51.100.2", "198.51.100.50"})
    EXPECT_EQ(createWith(*s, {other}), 0u) << other;
}

// Per-address limits key an IPv6 client by its /64 and an IPv4-mapped IPv6
// address by the IPv4 address, from the socket and from the proxy alike.
TEST(Abuse, OneIpv6SubscriberIsOneAddress) {
  auto s = start({"--trust-proxy", "--create-limit", "2", "--rate", "0", "--listen", "[::]:0"});
  awayFromTheWindowEnd();
  int created = 0;
  for (int i = 1; i <= 12; ++i) {
    char address[64];
    std::snprintf(address, sizeof address, "2001:db8:aa:1:%x:%x::%x", i * 7, i * 13, i);
    if (createWith(*s, {address}) == 0) ++created;
  }
  EXPECT_EQ(created, 2) << "twelve addresses of 2001:db8:aa:1::/64";
  EXPECT_EQ(createWith(*s, {"2001:db8:aa:2::1"}), 0u) << "another /64";
  EXPECT_EQ(createWith(*s, {"2001:DB8:AA:1::FFFF"}), server::kStatusTooManyAttempts);

  EXPECT_EQ(createWith(*s, {"::ffff:198.51.100.70"}), 0u);
  EXPECT_EQ(createWith(*s, {"198.51.100.70"}), 0u);
  EXPECT_EQ(createWith(*s, {"::ffff:198.51.100.70"}), server::kStatusTooManyAttempts);
  EXPECT_EQ(createWith(*s, {"198.51.100.70"}), server::kStatusTooManyAttempts);

  // On this dual-stack socket an IPv4 client arrives as ::ffff:127.0.0.1.
  EXPECT_EQ(createWith(*s, {}), 0u);
  EXPECT_EQ(createWith(*s, {}), 0u);
  EXPECT_EQ(createWith(*s, {"127.0.0.1"}), server::kStatusTooManyAttempts);
}

// A raw TCP connection from a chosen loopback address.
struct Raw {
  int fd = -1;
  Raw(uint16_t port, const char* from) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, from, &a.sin_addr);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      fd = -1;
    }
  }
  ~Raw() {
    if (fd >= 0) close(fd);
  }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;
  // The server closed the connection (it is readable and yields no data).
  bool closed() const {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    char c;
    return recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK) <= 0;
  }
};

// One address holding as many idle connections as the whole service allows:
// its oldest are closed at its own cap (64 by default), other addresses are
// served, and the address itself still gets answers.
TEST(Abuse, IdleConnectionsFromOneAddressLeaveOthersServed) {
  auto s = start({"--max-connections", "100", "--threads", "1", "--request-timeout", "60s"});
  std::vector<std::unique_ptr<Raw>> idle;
  for (int i = 0; i < 100; ++i) {
    idle.push_back(std::make_unique<Raw>(s->port, "127.0.0.5"));
    ASSERT_GE(idle.back()->fd, 0) << i;
  }
  // One accept loop takes connections in order: once another address is
  // answered, every idle one has been seen.
  HttpResult other = get(s->baseUrl + "/healthz", "127.0.0.6");
  EXPECT_EQ(other.status, 200) << other.error;
  size_t open = 0;
  for (int wait = 0; wait < 200; ++wait) {
    open = static_cast<size_t>(std::count_if(idle.begin(), idle.end(), [](const auto& r) { return !r->closed(); }));
    if (open <= 64) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(open, 64u);
  for (size_t i = 0; i < idle.size(); ++i) EXPECT_EQ(idle[i]->closed(), i < 36) << "connection " << i;
  EXPECT_EQ(get(s->baseUrl + "/healthz", "127.0.0.5").status, 200) << "the address itself";
  EXPECT_EQ(get(s->baseUrl + "/healthz", "127.0.0.7").status, 200);
  EXPECT_TRUE(s->child->running());
}

// systemctl reload may come while the start-up check waits on a Redis that
// accepts and never answers: the reload is ignored and the service starts.
TEST(Abuse, ReloadDuringStartUpIsIgnored) {
  auto redis = startSilentRedis();
  auto s = start({"--redis", redis->url()}, [&](pid_t pid) {
    ASSERT_TRUE(redis->waitAccepted(1, 10000)) << "the server never reached Redis";
    kill(pid, SIGHUP);
  });
  ASSERT_TRUE(s->child->running()) << s->child->stderrText();
  EXPECT_EQ(get(s->baseUrl + "/healthz").status, 503);
  kill(s->child->pid, SIGHUP);
  EXPECT_EQ(get(s->baseUrl + "/healthz").status, 503);
  EXPECT_TRUE(s->child->running());
  EXPECT_EQ(s->child->stop(), 0);
}

// A Redis older than the service needs is refused at start-up with a clear
// message; 6.0 is enough.
TEST(Abuse, RedisVersions) {
  auto old = startAnsweringRedis("5.0.14");
  std::string err;
  EXPECT_EQ(runToEnd({serverBinary().string(), "--listen", "127.0.0.1:0", "--redis", old->url()}, &err), 1);
  EXPECT_NE(err.find("Redis 5.0.14"), std::string::npos) << err;
  EXPECT_NE(err.find("6.0 or later"), std::string::npos) << err;

  auto six = startAnsweringRedis("6.0.16");
  auto s = start({"--redis", six->url()});
  EXPECT_EQ(get(s->baseUrl + "/healthz").status, 200) << s->child->stderrText();
}

// /metrics tells how loaded the service is: only on the listener given for it.
TEST(Abuse, MetricsOnlyOnTheirOwnListener) {
  auto s = start({});
  ASSERT_NE(s->metricsPort, 0) << s->child->firstLine;
  EXPECT_EQ(get(s->baseUrl + "/metrics").status, 404);
  EXPECT_EQ(get(s->baseUrl + "/healthz").status, 200);
  HttpResult metrics = get(s->metricsUrl());
  EXPECT_EQ(metrics.status, 200);
  EXPECT_NE(metrics.body.find("\nqelt_rooms 0\n"), std::string::npos) << metrics.body;
  EXPECT_EQ(get("http://127.0.0.1:" + std::to_string(s->metricsPort) + "/api").status, 404);

  auto plain = spawn({serverBinary().string(), "--listen", "127.0.0.1:0"}, scratch().path() / "plain.err", true);
  EXPECT_EQ(plain->firstLine.find("metrics"), std::string::npos) << plain->firstLine;
}

}  // namespace
}  // namespace qelt::test
