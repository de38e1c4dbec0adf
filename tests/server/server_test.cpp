// The real qelt-room-server over loopback: the room semantics on both stores
// over HTTP and HTTPS, the HTTP surface, hostile bodies and connections,
// limits, two instances sharing one Redis, the operator's log, start-up
// errors and shutdown.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "harness.hpp"
#include "processes.hpp"
#include "service.hpp"
#include "support/temp_dir.hpp"

namespace qelt::test {
namespace {

using namespace std::chrono_literals;
using server::RoomLimits;
namespace fs = std::filesystem;

// Created on first use. The Redis and certificate helpers below call it while building their own
// statics, so it is complete before them and destroyed after them: Redis is gone before its
// directory is removed.
TempDir& scratch() {
  static TempDir dir;
  return dir;
}

// One Redis for the whole test process, since starting one per test would be slow. Tests that stop
// Redis or give it a password start their own.
RedisServer& sharedRedis() {
  static std::unique_ptr<RedisServer> redis = startRedis(scratch().path() / "redis");
  return *redis;
}

// The certificates are made once and shared by all HTTPS servers here; post and get trust their
// CA.
const TlsFiles& tlsFiles() {
  static TlsFiles files = makeTestCertificates(scratch().path() / "tls");
  return files;
}

struct Kind {
  bool redis = false;
  bool tls = false;
  // Becomes the suffix of the test name, such as "RedisHttps" for both switches on; it has letters
  // only, as test names require.
  std::string name() const { return std::string(redis ? "Redis" : "Memory") + (tls ? "Https" : "Http"); }
};

std::string ms(int64_t v) { return std::to_string(v) + "ms"; }

// Starts a server on a clean store. Because it empties the shared Redis, a second instance that
// should see the first one's rooms must be started with startServer directly.
std::unique_ptr<RoomServer> start(const Kind& k, std::vector<std::string> flags) {
  if (k.redis) {
    sharedRedis().flushAll();
    flags.insert(flags.end(), {"--redis", sharedRedis().url()});
  }
  return startServer(flags, k.tls ? &tlsFiles() : nullptr, scratch().path() / "logs");
}

// Sends a body to the room endpoint and trusts the test CA where the server speaks HTTPS. The
// options are taken by value, so the caller's copy stays unchanged.
HttpResult post(const RoomServer& s, const std::string& body, HttpOptions o = {}) {
  if (s.baseUrl.rfind("https", 0) == 0) o.caFile = tlsFiles().caCert;
  return httpRequest(s.baseUrl + "/api", body, o);
}

HttpResult get(const RoomServer& s, const std::string& path) {
  HttpOptions o;
  o.method = "GET";
  if (s.baseUrl.rfind("https", 0) == 0) o.caFile = tlsFiles().caCert;
  return httpRequest(s.baseUrl + path, "", o);
}

// The operator's listener, plain HTTP whatever the public one speaks.
HttpResult metricsOf(const RoomServer& s) {
  HttpOptions o;
  o.method = "GET";
  return httpRequest(s.metricsUrl(), "", o);
}

// Expects HTTP 200 even for a refused room request, because the refusal is a status inside the
// answer. Tests that want another HTTP code use post. An answer that can't be decoded is a test
// failure and comes back as a default response, so the caller goes on.
RoomResponse exchange(const RoomServer& s, const RoomRequest& r) {
  HttpResult http = post(s, encodeRoomRequest(r));
  EXPECT_EQ(http.status, 200) << http.error << http.body;
  RoomResponse out;
  try {
    out = decodeRoomResponse(http.body);
  } catch (const RoomError& e) {
    ADD_FAILURE() << "undecodable answer: " << e.what();
  }
  return out;
}

// Connects the shared room tests to a real server process: exchange becomes an HTTP request and
// wait becomes a real sleep, so the time limits run on the server's own clock.
struct Network : Harness {
  std::unique_ptr<RoomServer> server;
  Network(const Kind& k, const RoomLimits& l) {
    limits = l;
    // The limits go to the server as flags, so both sides work with the same times. The rate is
    // set to 0 because the tests send many requests from one address and would run into the
    // default limit.
    server = start(k, {"--rate", "0", "--active-window", ms(l.activeWindowMs), "--member-timeout",
                       ms(l.memberTimeoutMs), "--room-lifetime", ms(l.roomLifetimeMs)});
    // Captures this, so the object must stay where it was made; the unique_ptr in network sees to
    // that. The qualified name is needed because plain exchange here means the member being
    // assigned.
    exchange = [this](const RoomRequest& r, const std::string&) { return test::exchange(*server, r); };
    wait = [](int64_t v) { std::this_thread::sleep_for(std::chrono::milliseconds(v)); };
  }
};

HarnessKind network(Kind k) {
  RoomLimits l;
  // The waits are real, so the windows are short: inactive after 1.5 s, removed after 3 s. The
  // lifetime of an hour keeps rooms from ending in tests that aren't about it.
  l.activeWindowMs = 1500;
  l.memberTimeoutMs = 3000;
  l.roomLifetimeMs = 3600 * 1000;
  return {k.name(), l, [k](const RoomLimits& limits) { return std::make_unique<Network>(k, limits); }};
}

// Runs each RoomSemantics test four times, for both stores over both protocols.
INSTANTIATE_TEST_SUITE_P(Server, RoomSemantics,
                         ::testing::Values(network({false, false}), network({false, true}), network({true, false}),
                                           network({true, true})),
                         [](const auto& info) { return info.param.name; });

// For tests that start their own server with their own flags and need just the kind, without the
// harness.
class ServerKinds : public ::testing::TestWithParam<Kind> {};
INSTANTIATE_TEST_SUITE_P(Server, ServerKinds,
                         ::testing::Values(Kind{false, false}, Kind{false, true}, Kind{true, false}, Kind{true, true}),
                         [](const auto& info) { return info.param.name(); });

// A valid request with all eight cells, used both to open rooms and as the basis for broken
// bodies.
RoomRequest createRequest() {
  RoomRequest r;
  r.op = static_cast<uint32_t>(RoomOp::Create);
  r.hasUpdate = true;
  r.update = makeUpdate("a", 8);
  return r;
}

// Every kind of broken body gets the protocol's refusal, and the service
// keeps serving.
TEST_P(ServerKinds, HostileBodiesAreRefusedAndTheServerStaysUp) {
  auto s = start(GetParam(), {"--rate", "0"});
  std::string valid = encodeRoomRequest(createRequest());
  // Keeps the first 8 bytes and then announces a text of 4294967295 bytes with nothing behind it.
  // The length has to be checked against what is left before memory is set aside for it.
  std::string hugeCount = valid.substr(0, 8) + std::string("\xFF\xFF\xFF\xFF", 4);
  std::string wrongMagic = valid;
  wrongMagic[0] = 'X';
  // Count of cells (after the fixed part of the update) raised past 8.
  RoomRequest nine = createRequest();
  // With one cell the count below is a plain 1, easy to find and to raise.
  nine.update.cells.resize(1);
  std::string nineCells = encodeRoomRequest(nine);
  // Adds up the encoded fields that come before the cell count. The fixed parts make 84 bytes and
  // the three texts 26 + 10 + 1 = 37, so the count is at offset 121. A new field before the cells
  // must be added here.
  size_t countAt = 4 + 4 + 4 + 4 + 8 + 4 + 8 + 12 + 8 + 12 + nine.update.gameKey.size() + nine.update.roster.size() +
                   nine.update.playerName.size() + 4 + 8 + 4;
  // Proves that the offset hits the count. After a format change the test stops here instead of
  // damaging some other byte and passing for the wrong reason.
  ASSERT_EQ(static_cast<uint8_t>(nineCells[countAt]), 1);
  nineCells[countAt] = 9;
  std::string pastEnd = nineCells;
  pastEnd[countAt] = 2;  // two cells announced, one present

  std::vector<std::pair<std::string, std::string>> bodies = {
      {"empty", ""},
      {"magic only", "ZQM1"},
      {"wrong magic", wrongMagic},
      {"truncated", valid.substr(0, valid.size() / 2)},
      {"one byte short", valid.substr(0, valid.size() - 1)},
      {"trailing byte", valid + "x"},
      {"huge text count", hugeCount},
      {"nine cells", nineCells},
      {"count past the end", pastEnd},
  };
  // A fixed seed, so a failing body can be produced again.
  std::mt19937 rng(7);
  for (int i = 0; i < 20; ++i) {
    std::string junk(std::uniform_int_distribution<size_t>(0, 4000)(rng), '\0');
    for (char& c : junk) c = static_cast<char>(rng());
    // Every second body begins with the right magic, so it gets past the first check and reaches
    // the decoder behind it. A body shorter than 4 bytes grows to 4.
    if (i % 2) junk.replace(0, std::min<size_t>(4, junk.size()), "ZQM1");
    bodies.emplace_back("random " + std::to_string(i), junk);
  }
  for (const auto& [what, body] : bodies) {
    HttpResult r = post(*s, body);
    ASSERT_EQ(r.status, 200) << what << " " << r.error;
    RoomResponse a = decodeRoomResponse(r.body);
    EXPECT_EQ(a.status, server::kStatusBadRequest) << what;
    EXPECT_EQ(a.message, "请求格式错误") << what;
  }
  // The limit of 128 KiB is enforced by HTTP, before decoding: 131073 bytes get 413. Exactly
  // 131072 go through and are refused inside a normal answer, hence 200.
  HttpResult tooBig = post(*s, std::string(128 * 1024 + 1, 'Z'));
  EXPECT_EQ(tooBig.status, 413) << tooBig.error;
  HttpResult atLimit = post(*s, std::string(128 * 1024, 'Z'));
  EXPECT_EQ(atLimit.status, 200) << atLimit.error;

  EXPECT_EQ(get(*s, "/healthz").status, 200);
  EXPECT_EQ(exchange(*s, createRequest()).status, 0u);
  EXPECT_TRUE(s->child->running());
}

TEST_P(ServerKinds, HttpSurface) {
  auto s = start(GetParam(), {});
  HttpResult health = get(*s, "/healthz");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "ok\n");
  EXPECT_EQ(get(*s, "/").status, 404);
  EXPECT_EQ(get(*s, "/api/extra").status, 404);
  // This and the PUT below are the two 405 answers that the metrics must show.
  EXPECT_EQ(get(*s, "/api").status, 405);
  HttpOptions o;
  o.method = "PUT";
  EXPECT_EQ(post(*s, "x", o).status, 405);
  o = {};
  o.contentType = "application/json";
  // The body is valid, so the content type alone is at fault.
  EXPECT_EQ(post(*s, encodeRoomRequest(createRequest()), o).status, 415);

  // The first request to reach the room service; those above were turned away earlier, which is
  // why the counters below expect exactly one create.
  RoomResponse created = exchange(*s, createRequest());
  ASSERT_EQ(created.status, 0u);
  HttpResult metrics = metricsOf(*s);
  EXPECT_EQ(metrics.status, 200);
  // The line break at the end of each text makes the number match whole: without it "qelt_rooms 1"
  // would also be found in "qelt_rooms 10".
  for (const char* line : {"qelt_room_requests_total{op=\"create\",status=\"0\"} 1\n", "qelt_rooms 1\n",
                           "qelt_members 1\n", "qelt_room_request_duration_seconds_count 1\n",
                           "qelt_http_responses_total{code=\"405\"} 2\n", "# TYPE qelt_rooms gauge\n"})
    EXPECT_NE(metrics.body.find(line), std::string::npos) << line << metrics.body;

  // Nothing secret reaches the log.
  EXPECT_EQ(s->child->stop(), 0);
  // Read after the stop, so that lines written during shutdown are searched as well.
  std::string log = s->child->stderrText();
  EXPECT_EQ(log.find(created.token), std::string::npos) << log;
  EXPECT_EQ(log.find(created.roomCode), std::string::npos) << log;
}

// A raw TCP connection, for clients that misbehave.
struct Raw {
  int fd = -1;
  explicit Raw(uint16_t port) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    // A failed connect leaves fd at -1. The constructor doesn't report it; closedWithin then
    // returns false and fails the test that asked.
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      fd = -1;
    }
  }
  ~Raw() {
    if (fd >= 0) close(fd);
  }
  // Writes once and ignores the result, as the server may already have closed the connection. The
  // odd cast silences the warning about an unused result.
  void send(std::string_view s) { (void)!::write(fd, s.data(), s.size()); }
  // Waits until the server closes the connection (or `within` passes).
  bool closedWithin(std::chrono::milliseconds within) {
    auto until = std::chrono::steady_clock::now() + within;
    char buf[512];
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{fd, POLLIN, 0};
      // Waits at most 20 ms at a time so the deadline is checked often. poll skips a negative
      // descriptor, so a connection that was never made runs into the deadline.
      if (poll(&p, 1, 20) <= 0) continue;
      ssize_t n = read(fd, buf, sizeof buf);
      // Both an orderly end (0) and a reset (-1) count as closed. Data that arrives first, such as
      // an error answer, is read and dropped.
      if (n <= 0) return true;
    }
    return false;
  }
};

// The two idle connections and the slow one fill the cap of 3, so the next one is turned away. The
// request timeout then has to free the places again.
TEST(Server, SlowClientsAndTheConnectionCap) {
  auto s = start({}, {"--request-timeout", "600ms", "--max-connections", "3", "--threads", "1"});
  auto idle1 = std::make_unique<Raw>(s->port);
  auto idle2 = std::make_unique<Raw>(s->port);
  Raw slow(s->port);
  slow.send("POST /api HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n");  // never finishes
  // Gives the server time to accept the first three; otherwise the extra one might take a place.
  std::this_thread::sleep_for(100ms);
  Raw extra(s->port);  // over the cap: closed at once
  EXPECT_TRUE(extra.closedWithin(300ms));
  // The timeout is 600 ms; the generous bound here allows for a busy machine.
  EXPECT_TRUE(slow.closedWithin(3000ms));
  EXPECT_TRUE(idle1->closedWithin(3000ms));
  // Closes the client ends too, and the pause lets the server notice, so the health check isn't
  // refused for lack of a place.
  idle1.reset();
  idle2.reset();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(get(*s, "/healthz").status, 200);

  Raw garbage(s->port);
  garbage.send("NOT HTTP AT ALL\r\n\r\n");
  EXPECT_TRUE(garbage.closedWithin(2000ms));
  Raw bigHeader(s->port);
  // A header of 20000 bytes is more than the server reads; it has to close instead of collecting
  // more.
  bigHeader.send("GET /healthz HTTP/1.1\r\nX-Pad: " + std::string(20000, 'a') + "\r\n\r\n");
  EXPECT_TRUE(bigHeader.closedWithin(2000ms));
  EXPECT_EQ(get(*s, "/healthz").status, 200);
}

TEST(Server, PlainHttpToTheTlsPortGetsNothingAndHarmsNothing) {
  auto s = start({false, true}, {});
  HttpOptions untrusted;
  untrusted.method = "GET";
  HttpResult plain = httpRequest("http://127.0.0.1:" + std::to_string(s->port) + "/healthz", "", untrusted);
  EXPECT_NE(plain.status, 200);
  // No CA file is given, so the client can't verify the certificate and gives up before any HTTP
  // answer; status 0 stands for that.
  EXPECT_EQ(httpRequest(s->baseUrl + "/healthz", "", untrusted).status, 0);  // unknown CA
  EXPECT_EQ(get(*s, "/healthz").status, 200);
}

// The burst of 4 lets the first four through. How many of the rest pass depends on how much of the
// allowance refills during the loop, so the test asks for at least one 429 and not for a number.
TEST(Server, RateLimitAnswers429) {
  auto s = start({}, {"--rate", "2", "--rate-burst", "4"});
  std::string body = encodeRoomRequest(createRequest());
  std::vector<long> codes;
  for (int i = 0; i < 8; ++i) codes.push_back(post(*s, body).status);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(codes[i], 200) << i;
  EXPECT_NE(std::count(codes.begin(), codes.end(), 429), 0);
  EXPECT_EQ(get(*s, "/healthz").status, 200);  // only the room endpoint is limited
}

TEST(Server, FailedJoinsAreLimited) {
  auto s = start({}, {"--failed-joins", "2"});
  RoomResponse a = exchange(*s, createRequest());
  RoomRequest join;
  join.op = static_cast<uint32_t>(RoomOp::Join);
  join.roomCode = "22222222";
  EXPECT_EQ(exchange(*s, join).message, server::servicetext::kNoRoom);
  EXPECT_EQ(exchange(*s, join).message, server::servicetext::kNoRoom);
  // The third join names a real room and is refused all the same: once the limit is reached, the
  // code no longer matters, so a right guess can't be told from a wrong one.
  join.roomCode = a.roomCode;
  EXPECT_EQ(exchange(*s, join).message, server::servicetext::kTooManyAttempts);
}

// The creation limit counts rooms per client address: the connection's, or
// with --trust-proxy the last one the proxy forwarded, and never a forwarded
// header otherwise. Both instances on one Redis count together.
TEST(Server, CreationLimitPerAddressAndForwardedAddresses) {
  for (bool trust : {false, true}) {
    SCOPED_TRACE(trust ? "trusting the proxy" : "without --trust-proxy");
    std::vector<std::string> flags{"--create-limit", "2", "--rate", "0"};
    if (trust) flags.push_back("--trust-proxy");
    // A new server with the memory store for both rounds, so no counts carry over.
    auto s = start({}, flags);
    // The count runs in minute windows: keep the checks inside one.
    if (int64_t intoWindow = server::wallClockMs() % 60000; intoWindow > 55000)
      std::this_thread::sleep_for(std::chrono::milliseconds(60100 - intoWindow));
    auto createAs = [&](const std::string& forwarded) {
      HttpOptions o;
      if (!forwarded.empty()) o.headers = {"X-Forwarded-For: " + forwarded};
      HttpResult r = post(*s, encodeRoomRequest(createRequest()), o);
      EXPECT_EQ(r.status, 200) << r.error;
      return decodeRoomResponse(r.body);
    };
    EXPECT_EQ(createAs("198.51.100.7, 203.0.113.1").status, 0u);
    EXPECT_EQ(createAs("203.0.113.1").status, 0u);
    RoomResponse third = createAs("198.51.100.9, 203.0.113.1");
    EXPECT_EQ(third.status, server::kStatusTooManyAttempts);
    EXPECT_EQ(third.message, server::servicetext::kTooManyAttempts);
    // Another forwarded address is another client only behind a trusted proxy.
    EXPECT_EQ(createAs("203.0.113.2").status, trust ? 0u : server::kStatusTooManyAttempts);
    // Without the header the connection's own address counts. In the trusting round it has created
    // nothing yet; in the other it is the address already at its limit.
    EXPECT_EQ(createAs("").status, trust ? 0u : server::kStatusTooManyAttempts);
  }
  auto one = start({true, false}, {"--create-limit", "3", "--rate", "0"});
  // Not through start, which would empty the Redis that the first instance uses.
  auto two = startServer({"--create-limit", "3", "--rate", "0", "--redis", sharedRedis().url()}, nullptr,
                         scratch().path() / "logs");
  // The same precaution as above: 57000 ms into a window it sleeps 3100 ms and so begins 100 ms
  // into the next.
  if (int64_t intoWindow = server::wallClockMs() % 60000; intoWindow > 55000)
    std::this_thread::sleep_for(std::chrono::milliseconds(60100 - intoWindow));
  std::vector<uint32_t> statuses;
  // The instances take turns. With a shared count the first three succeed and the rest are
  // refused; with a count of their own each would allow three, and all six would pass.
  for (int i = 0; i < 6; ++i) statuses.push_back(exchange(i % 2 ? *two : *one, createRequest()).status);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 0u), 3);
  EXPECT_EQ(statuses.back(), server::kStatusTooManyAttempts);
  HttpResult metrics = metricsOf(*one);
  // Includes the room that the other instance created, since the figure comes from the shared
  // store.
  EXPECT_NE(metrics.body.find("qelt_rooms 3\n"), std::string::npos) << metrics.body;
  EXPECT_NE(metrics.body.find("qelt_room_bytes "), std::string::npos) << metrics.body;
}

// The first instance speaks HTTP and the second HTTPS, on the same rooms. Every change is made
// through one and read through the other, so state kept inside a process would show.
TEST(Server, TwoInstancesShareOneRedis) {
  auto one = start({true, false}, {"--rate", "0"});
  auto two = startServer({"--rate", "0", "--redis", sharedRedis().url()}, &tlsFiles(), scratch().path() / "logs");
  RoomResponse a = exchange(*one, createRequest());
  RoomRequest r;
  r.op = static_cast<uint32_t>(RoomOp::Join);
  r.roomCode = a.roomCode;
  r.hasUpdate = true;
  r.update = makeUpdate("b", 3);
  RoomResponse b = exchange(*two, r);
  ASSERT_EQ(b.status, 0u) << b.message;
  ASSERT_EQ(b.members.size(), 2u);

  // Takes just the code and token from an earlier answer and sends no revision, so the list comes
  // back without tracking what each side has seen.
  auto syncOn = [](const RoomServer& s, const RoomResponse& m, PickHint hint = emptyHint()) {
    RoomRequest q;
    q.op = static_cast<uint32_t>(RoomOp::Sync);
    q.roomCode = m.roomCode;
    q.token = m.token;
    q.hint = std::move(hint);
    return exchange(s, q);
  };
  RoomResponse seenByA = syncOn(*one, a);
  ASSERT_EQ(seenByA.members.size(), 2u);
  EXPECT_EQ(entry(seenByA.members, b.memberId)->update, r.update);

  // Pairing and a pick hint across the two instances.
  syncOn(*one, a, {1, static_cast<uint32_t>(PickHintKind::PairRequest), b.memberId, -1, 0});
  // The hint id is 1 again: ids are counted per sender, so b's first hint doesn't clash with a's.
  syncOn(*two, b, {1, static_cast<uint32_t>(PickHintKind::PairRequest), a.memberId, -1, 0});
  syncOn(*one, a, {2, static_cast<uint32_t>(PickHintKind::PickCell), b.memberId, 2, 77});
  // Read through the second instance, though the pick was sent to the first.
  RoomResponse seenByB = syncOn(*two, b);
  const RoomMember* own = entry(seenByB.members, b.memberId);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->pairedWith, a.memberId);
  EXPECT_EQ(own->hintValue, 2);
  EXPECT_EQ(own->hintHash, 77u);
  EXPECT_EQ(own->hintFrom, a.memberId);

  RoomRequest leave;
  leave.op = static_cast<uint32_t>(RoomOp::Leave);
  leave.roomCode = b.roomCode;
  leave.token = b.token;
  EXPECT_EQ(exchange(*two, leave).status, 0u);
  // The member left through the other instance, and the first must notice at its next request.
  EXPECT_EQ(syncOn(*one, a).members.size(), 1u);
  HttpResult metrics = metricsOf(*two);
  EXPECT_NE(metrics.body.find("qelt_rooms 1\n"), std::string::npos) << metrics.body;
}

TEST(Server, RedisOutageAnswers503AndRecovers) {
  // A Redis of its own, because this test stops it and the others depend on the shared one.
  auto redis = startRedis(scratch().path() / "redis-outage");
  auto s = startServer({"--redis", redis->url()}, nullptr, scratch().path() / "logs");
  EXPECT_EQ(exchange(*s, createRequest()).status, 0u);
  uint16_t port = redis->port;
  redis->child->stop();
  // Without its store the server refuses room requests and reports itself unhealthy, while the
  // metrics stay available for finding out why.
  EXPECT_EQ(post(*s, encodeRoomRequest(createRequest())).status, 503);
  EXPECT_EQ(get(*s, "/healthz").status, 503);
  EXPECT_EQ(metricsOf(*s).status, 200);
  // The same port again: the server reconnects by itself.
  auto again = spawn({"redis-server", "--port", std::to_string(port), "--bind", "127.0.0.1", "--save", "",
                      "--appendonly", "no", "--dir", (scratch().path() / "redis-outage").string()},
                     scratch().path() / "redis-again.err", false);
  bool back = false;
  // Up to 100 tries at 50 ms, about 5 s, since both Redis and the reconnection need time.
  for (int i = 0; i < 100 && !back; ++i) {
    std::this_thread::sleep_for(50ms);
    back = get(*s, "/healthz").status == 200;
  }
  EXPECT_TRUE(back);
  // Creates a room instead of using the earlier one: the new Redis starts without the old data.
  EXPECT_EQ(exchange(*s, createRequest()).status, 0u);
}

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Waits until the server's log holds `what` `count` times.
bool logged(const Child& child, const std::string& what, size_t count = 1) {
  // Another process writes the log, so a line may come after the answer that caused it. The whole
  // text is read again every 20 ms, for about 5 s at most.
  for (int i = 0; i < 250; ++i) {
    if (countOf(child.stderrText(), what) >= count) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// The log an operator reads: a line for the start (the Redis URL without
// its password), each class of refusal once per address and minute, a
// reload, a store failure and its end, and the stop; never a body, token,
// room code or password.
TEST(Server, LogLinesForOperators) {
  // The process id makes the password unlikely to turn up in the log by chance, so finding it
  // there means it was leaked.
  const std::string password = "pw-" + std::to_string(getpid()) + "-secret";
  uint16_t redisPort = freeLoopbackPort();
  fs::path dir = scratch().path() / "redis-log";
  fs::create_directories(dir);
  std::vector<std::string> redisArgs{"redis-server", "--port", std::to_string(redisPort)};
  redisArgs.insert(redisArgs.end(), {"--bind", "127.0.0.1", "--save", "", "--appendonly", "no", "--dir", dir.string(),
                                     "--requirepass", password});
  auto redis = spawn(redisArgs, dir / "redis.err", false);
  RedisServer probe;
  probe.port = redisPort;
  // Waits until Redis refuses a PING without a login, which shows that it is up and that the
  // password is in force. About 5 s at most.
  for (int i = 0; i < 200 && probe.query("PING").rfind("-NOAUTH", 0) != 0; ++i) std::this_thread::sleep_for(25ms);
  const std::string url = "redis://:" + password + "@127.0.0.1:" + std::to_string(redisPort);
  auto s = startServer({"--redis", url}, nullptr, scratch().path() / "logs");
  const Child& log = *s->child;
  ASSERT_TRUE(logged(log, "started qelt-room-server ")) << log.stderrText();
  EXPECT_TRUE(logged(log, "listening on 127.0.0.1:" + std::to_string(s->port) + " (http), metrics on 127.0.0.1:"));
  // The expected address has no login part, though the URL given to the server has one.
  EXPECT_TRUE(logged(log, "rooms in Redis at redis://127.0.0.1:" + std::to_string(redisPort)));

  RoomRequest create = createRequest();
  // A name that can be searched for in the log; "a" from the standard update would match nearly
  // every line.
  create.update.playerName = "NameThatStaysOutOfTheLog";
  RoomResponse a = exchange(*s, create);
  ASSERT_EQ(a.status, 0u);

  // SIGHUP ends a process by default, so this also shows that the server handles it without a
  // certificate to reload.
  kill(log.pid, SIGHUP);
  EXPECT_TRUE(logged(log, "SIGHUP: no TLS certificate to reload"));

  redis->stop();
  RoomRequest sync;
  sync.op = static_cast<uint32_t>(RoomOp::Sync);
  sync.roomCode = a.roomCode;
  sync.token = a.token;
  // Three failures in a row, which must still make a single log line; the count is checked after
  // the stop.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(post(*s, encodeRoomRequest(sync)).status, 503);
  EXPECT_TRUE(logged(log, "store failing: redis: "));
  // The same arguments, so the port and password in the server's URL remain right.
  redis = spawn(redisArgs, dir / "redis-again.err", false);
  bool back = false;
  for (int i = 0; i < 200 && !back; ++i) {
    std::this_thread::sleep_for(25ms);
    // HTTP 200 is enough here. Redis kept nothing on disk, so the room is gone and the answer
    // inside is a refusal, but one that needed a working store.
    back = post(*s, encodeRoomRequest(sync)).status == 200;
  }
  EXPECT_TRUE(back);
  EXPECT_TRUE(logged(log, "store serving again after "));

  EXPECT_EQ(s->child->stop(), 0);
  std::string text = log.stderrText();
  EXPECT_NE(text.find("stopping on SIGTERM"), std::string::npos) << text;
  EXPECT_NE(text.find(" info  stopped\n"), std::string::npos) << text;
  EXPECT_EQ(countOf(text, "store failing"), 1u) << text;
  // Searches the whole life of the server, including the outage and its error texts, where a URL
  // or a request could slip in.
  for (const std::string& secret : {password, a.token, a.roomCode, a.memberId, create.update.playerName})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in\n" << text;

  // Five requests per address, and no more within the test: ten refusals,
  // one line.
  auto limited = startServer({"--rate", "0.01", "--rate-burst", "5"}, nullptr, scratch().path() / "logs");
  // A loopback address of its own, so the refusals can be found under it in the log.
  HttpOptions from9;
  from9.sourceAddress = "127.0.0.9";
  int refused = 0;
  // Adds 1 per refusal: 15 requests less the burst of 5 leave 10.
  for (int i = 0; i < 15; ++i) refused += post(*limited, encodeRoomRequest(create), from9).status == 429;
  EXPECT_EQ(refused, 10);
  EXPECT_EQ(limited->child->stop(), 0);
  text = limited->child->stderrText();
  EXPECT_EQ(countOf(text, "refused 127.0.0.9"), 1u) << text;
  EXPECT_NE(text.find(" warn refused 127.0.0.9: over the request rate\n"), std::string::npos) << text;

  // --log-level error keeps only errors; debug adds a line per request,
  // still without codes or tokens.
  auto quiet =
      startServer({"--log-level", "error", "--rate", "0.01", "--rate-burst", "1"}, nullptr, scratch().path() / "logs");
  // The burst is 1, so the second and third are refused. At the default level that would log a
  // warning, which makes the empty log below meaningful.
  for (int i = 0; i < 3; ++i) post(*quiet, encodeRoomRequest(createRequest()));
  EXPECT_EQ(quiet->child->stop(), 0);
  EXPECT_EQ(quiet->child->stderrText(), "");
  auto chatty = startServer({"--log-level", "debug"}, nullptr, scratch().path() / "logs");
  RoomResponse b = exchange(*chatty, createRequest());
  EXPECT_EQ(chatty->child->stop(), 0);
  text = chatty->child->stderrText();
  EXPECT_NE(text.find(" debug create from 127.0.0.1: status 0, "), std::string::npos) << text;
  EXPECT_EQ(text.find(b.roomCode), std::string::npos) << text;
  EXPECT_EQ(text.find(b.token), std::string::npos) << text;
}

// The exit codes tell the causes apart: 2 for a wrong command line, 1 for a failure while
// starting, 0 for --help and an orderly stop.
TEST(Server, StartUpErrorsAndShutdown) {
  std::string err;
  EXPECT_EQ(runToEnd({serverBinary().string(), "--bogus"}, &err), 2);
  EXPECT_NE(err.find("unknown option --bogus"), std::string::npos) << err;
  EXPECT_EQ(runToEnd({serverBinary().string(), "--help"}), 0);
  // Port 0 lets the system choose a free one, so the missing certificate is what stops the start.
  EXPECT_EQ(runToEnd({serverBinary().string(), "--listen", "127.0.0.1:0", "--tls-cert", "/nonexistent.pem", "--tls-key",
                      "/nonexistent.key"},
                     &err),
            1);
  EXPECT_NE(err.find("certificate"), std::string::npos) << err;
  auto s = start({}, {});
  // The port is taken by the running server, which must go on serving after the second one has
  // failed.
  EXPECT_EQ(runToEnd({serverBinary().string(), "--listen", "127.0.0.1:" + std::to_string(s->port)}, &err), 1);
  EXPECT_NE(err.find("cannot listen"), std::string::npos) << err;
  EXPECT_EQ(get(*s, "/healthz").status, 200);
  EXPECT_EQ(s->child->stop(), 0);
}

}  // namespace
}  // namespace qelt::test
