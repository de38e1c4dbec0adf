// The service in process, with a fake clock: the room semantics on both
// stores, exact time limits, refusal limits, HTTP routing, metrics, options,
// the room record codec, and concurrent writers on one room.
#include <atomic>
#include <thread>

#include "harness.hpp"
#include "ids.hpp"
#include "options.hpp"
#include "processes.hpp"
#include "support/temp_dir.hpp"

namespace qelt::test {
namespace {

using namespace qelt::server;

// One redis-server for the whole program, emptied for every harness.
RedisServer& sharedRedis() {
  static TempDir dir;
  static std::unique_ptr<RedisServer> redis = startRedis(dir.path() / "redis");
  return *redis;
}

struct InProcess : Harness {
  Service service;
  int64_t now = 0;

  InProcess(const RoomLimits& l, bool redis) {
    limits = l;
    // Real time as the start, so that Redis expiry times lie ahead.
    now = wallClockMs();
    service.config.limits = l;
    service.config.ratePerSecond = 0;
    service.clock = [this] { return now; };
    if (redis) {
      sharedRedis().flushAll();
      service.store = makeRedisStore(sharedRedis().url(), l);
    } else {
      service.store = makeMemoryStore(l);
    }
    exchange = [this](const RoomRequest& r, const std::string& address) {
      HttpReply reply = handleApi(service, encodeRoomRequest(r), address);
      EXPECT_EQ(reply.status, 200) << reply.body;
      RoomResponse out;
      try {
        out = decodeRoomResponse(reply.body);
      } catch (const RoomError& e) {
        ADD_FAILURE() << "undecodable answer: " << e.what();
      }
      return out;
    };
    wait = [this](int64_t ms) {
      now += ms;
      sweepService(service);
    };
  }
};

HarnessKind inProcess(bool redis) {
  return {redis ? "RedisStore" : "MemoryStore", RoomLimits{},
          [redis](const RoomLimits& l) { return std::make_unique<InProcess>(l, redis); }};
}

INSTANTIATE_TEST_SUITE_P(InProcess, RoomSemantics, ::testing::Values(inProcess(false), inProcess(true)),
                         [](const auto& info) { return info.param.name; });

class Service_ : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { h = std::make_unique<InProcess>(RoomLimits{}, GetParam()); }

  RoomResponse call(const RoomRequest& r, const std::string& address = "10.0.0.1") { return h->exchange(r, address); }
  static RoomRequest op(RoomOp o, std::string code = "", std::string token = "") {
    RoomRequest r;
    r.op = static_cast<uint32_t>(o);
    r.roomCode = std::move(code);
    r.token = std::move(token);
    return r;
  }
  StoreStats stats() { return h->service.store.stats(h->now); }
  std::unique_ptr<InProcess> h;
};

INSTANTIATE_TEST_SUITE_P(Stores, Service_, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Redis" : "Memory"; });

TEST_P(Service_, ActivityAndTimeOutAtTheirExactLimits) {
  RoomResponse a = call(op(RoomOp::Create));
  RoomResponse b = call(op(RoomOp::Join, a.roomCode));
  RoomRequest syncA = op(RoomOp::Sync, a.roomCode, a.token);
  auto bEntry = [&](const RoomResponse& r) { return entry(r.members, b.memberId); };

  h->now += 19999;
  RoomResponse r = call(syncA);
  ASSERT_TRUE(bEntry(r));
  EXPECT_TRUE(bEntry(r)->active);
  h->now += 1;  // 20000 ms since B's last request
  r = call(syncA);
  EXPECT_FALSE(bEntry(r)->active);
  h->now += 39999;  // 59999
  r = call(syncA);
  EXPECT_TRUE(bEntry(r) != nullptr);
  h->now += 1;  // 60000
  r = call(syncA);
  EXPECT_EQ(bEntry(r), nullptr);
  EXPECT_EQ(r.members.size(), 1u);
}

TEST_P(Service_, RoomLifetimeIsSixHours) {
  const int64_t created = h->now, lifetime = 6 * 3600 * 1000;
  RoomResponse a = call(op(RoomOp::Create));
  RoomRequest syncA = op(RoomOp::Sync, a.roomCode, a.token);
  while (h->now + 50000 < created + lifetime - 1) {
    h->now += 50000;
    ASSERT_EQ(call(syncA).status, 0u);
  }
  h->now = created + lifetime - 1;
  EXPECT_EQ(call(syncA).status, 0u);
  h->now += 1;
  EXPECT_EQ(call(syncA).message, servicetext::kNoRoom);
}

TEST_P(Service_, FailedJoinsAreLimitedPerAddress) {
  h->service.config.failedJoinsPerMinute = 3;
  h->now = h->now - h->now % 60000 + 1000;  // one second into a window
  RoomResponse a = call(op(RoomOp::Create), "10.0.0.9");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(call(op(RoomOp::Join, "22222222")).message, servicetext::kNoRoom);
  // Refused before looking, so a valid code says nothing either.
  EXPECT_EQ(call(op(RoomOp::Join, a.roomCode)).message, servicetext::kTooManyAttempts);
  EXPECT_EQ(call(op(RoomOp::Join, "22222222")).message, servicetext::kTooManyAttempts);
  // Probing rooms through Sync counts the same way.
  EXPECT_EQ(call(op(RoomOp::Sync, a.roomCode, "x")).message, servicetext::kTooManyAttempts);
  // Another address and valid members are not affected.
  EXPECT_EQ(call(op(RoomOp::Join, a.roomCode), "10.0.0.2").status, 0u);
  EXPECT_EQ(call(op(RoomOp::Sync, a.roomCode, a.token)).status, 0u);
  // The next window starts afresh.
  h->now += 59000;
  EXPECT_EQ(call(op(RoomOp::Sync, a.roomCode, a.token)).status, 0u);
  EXPECT_EQ(call(op(RoomOp::Join, a.roomCode)).status, 0u);
}

TEST_P(Service_, MaxRooms) {
  h->service.config.maxRooms = 2;
  EXPECT_EQ(call(op(RoomOp::Create)).status, 0u);
  RoomResponse second = call(op(RoomOp::Create));
  EXPECT_EQ(second.status, 0u);
  RoomResponse third = call(op(RoomOp::Create));
  EXPECT_EQ(third.status, kStatusServerFull);
  EXPECT_EQ(third.message, servicetext::kServerFull);
  call(op(RoomOp::Leave, second.roomCode, second.token));
  EXPECT_EQ(call(op(RoomOp::Create)).status, 0u);
}

TEST_P(Service_, CreationsAreLimitedPerAddress) {
  h->service.config.createsPerMinute = 3;
  h->now = h->now - h->now % 60000 + 1000;
  RoomResponse first = call(op(RoomOp::Create), "10.0.0.7");
  for (int i = 1; i < 3; ++i) EXPECT_EQ(call(op(RoomOp::Create), "10.0.0.7").status, 0u) << i;
  RoomResponse refused = call(op(RoomOp::Create), "10.0.0.7");
  EXPECT_EQ(refused.status, kStatusTooManyAttempts);
  EXPECT_EQ(refused.message, servicetext::kTooManyAttempts);
  EXPECT_EQ(stats().rooms, 3);
  // Joins, syncs and other addresses go on.
  EXPECT_EQ(call(op(RoomOp::Join, first.roomCode), "10.0.0.7").status, 0u);
  EXPECT_EQ(call(op(RoomOp::Sync, first.roomCode, first.token), "10.0.0.7").status, 0u);
  EXPECT_EQ(call(op(RoomOp::Create), "10.0.0.8").status, 0u);
  h->now += 59000;  // the next window
  EXPECT_EQ(call(op(RoomOp::Create), "10.0.0.7").status, 0u);
  h->service.config.createsPerMinute = 0;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(call(op(RoomOp::Create), "10.0.0.7").status, 0u) << i;
}

// The stored bytes follow every change, new rooms and joins stop at the
// budget, members already in rooms go on, and leaving frees the bytes.
TEST_P(Service_, MemoryBudget) {
  RoomRequest big = op(RoomOp::Create);
  big.hasUpdate = true;
  big.update = makeUpdate("big", 8);
  RoomResponse a = call(big);
  ASSERT_EQ(a.status, 0u);
  int64_t oneRoom = stats().bytes;
  EXPECT_GT(oneRoom, 8 * 8192);
  EXPECT_LT(oneRoom, 8 * 8192 + 2048);

  const int64_t budget = oneRoom + 4000;  // room for small joins, not for another picture-sized update
  h->service.config.maxRoomBytes = budget;
  RoomResponse b = call(op(RoomOp::Join, a.roomCode));
  ASSERT_EQ(b.status, 0u);
  int64_t withSmall = stats().bytes;
  EXPECT_GT(withSmall, oneRoom);
  RoomResponse second = call(big, "10.0.0.2");
  EXPECT_EQ(second.status, kStatusServerFull);
  EXPECT_EQ(second.message, servicetext::kServerFull);
  RoomRequest joinBig = big;
  joinBig.op = static_cast<uint32_t>(RoomOp::Join);
  joinBig.roomCode = a.roomCode;
  EXPECT_EQ(call(joinBig, "10.0.0.3").message, servicetext::kServerFull);
  EXPECT_EQ(stats().bytes, withSmall);
  EXPECT_EQ(stats().members, 2);

  // A member already in the room may still publish, even past the budget.
  RoomRequest grow = op(RoomOp::Sync, b.roomCode, b.token);
  grow.hasUpdate = true;
  grow.update = makeUpdate("b", 8);
  RoomResponse grown = call(grow);
  EXPECT_EQ(grown.status, 0u);
  EXPECT_EQ(entry(grown.members, b.memberId)->update, grow.update);
  EXPECT_GT(stats().bytes, budget);

  HttpReply metrics = handleHttp(h->service, {"GET", "/metrics", "", "", "10.0.0.1"});
  EXPECT_NE(metrics.body.find("qelt_room_bytes " + std::to_string(stats().bytes) + "\n"), std::string::npos)
      << metrics.body;
  EXPECT_NE(metrics.body.find("qelt_room_bytes_budget " + std::to_string(budget) + "\n"), std::string::npos);

  call(op(RoomOp::Leave, b.roomCode, b.token));
  EXPECT_EQ(stats().bytes, oneRoom);
  EXPECT_EQ(call(op(RoomOp::Create), "10.0.0.2").status, 0u);
  // Rooms that end by time-out free their bytes too.
  h->wait(60001);
  StoreStats end = stats();
  EXPECT_EQ(end.rooms, 0);
  EXPECT_EQ(end.bytes, 0);
}

// Five members hammer one room from five threads: no update is lost and the
// revision counts every change.
TEST_P(Service_, ConcurrentWritersOnOneRoom) {
  RoomResponse first = call(op(RoomOp::Create));
  std::vector<RoomResponse> members{first};
  for (int i = 0; i < 4; ++i) members.push_back(call(op(RoomOp::Join, first.roomCode)));
  uint64_t start = call(op(RoomOp::Sync, first.roomCode, first.token)).revision;
  const int rounds = 40;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (size_t m = 0; m < members.size(); ++m)
    threads.emplace_back([&, m] {
      for (int i = 1; i <= rounds; ++i) {
        RoomRequest r = op(RoomOp::Sync, first.roomCode, members[m].token);
        r.hasUpdate = true;
        r.update = makeUpdate("m" + std::to_string(m) + "-" + std::to_string(i), 0);
        HttpReply reply = handleApi(h->service, encodeRoomRequest(r), "10.0.0.1");
        if (reply.status != 200 || decodeRoomResponse(reply.body).status != 0) ++failures;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  RoomResponse end = call(op(RoomOp::Sync, first.roomCode, first.token));
  EXPECT_EQ(end.revision, start + members.size() * rounds);
  for (size_t m = 0; m < members.size(); ++m)
    EXPECT_EQ(entry(end.members, members[m].memberId)->update.playerName, "m" + std::to_string(m) + "-40");
}

TEST(ServiceHttp, RoutingRatesAndMetrics) {
  Service s;
  int64_t now = 1'700'000'000'000;
  s.clock = [&] { return now; };
  s.store = makeMemoryStore({});
  s.config.ratePerSecond = 2;
  s.config.rateBurst = 3;
  std::string create = encodeRoomRequest(RoomOp::Create, "", "", 0, nullptr, emptyHint());
  auto call = [&](std::string_view method, std::string_view target, std::string_view type, const std::string& body,
                  const std::string& address = "1.2.3.4") {
    return handleHttp(s, {method, target, type, body, address});
  };
  const std::string_view bin = "application/octet-stream";
  EXPECT_EQ(call("GET", "/nothing", "", "").status, 404);
  EXPECT_EQ(call("GET", "/api", "", "").status, 405);
  EXPECT_EQ(call("POST", "/healthz", "", "").status, 405);
  EXPECT_EQ(call("POST", "/api", "text/plain", create).status, 415);
  EXPECT_EQ(call("GET", "/healthz", "", "").status, 200);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(call("POST", "/api?x=1", bin, create).status, 200) << i;
  EXPECT_EQ(call("POST", "/api", bin, create).status, 429);
  EXPECT_EQ(call("POST", "/api", bin, create, "5.6.7.8").status, 200);
  now += 500;  // one token back at 2 per second
  EXPECT_EQ(call("POST", "/api", bin, create).status, 200);
  EXPECT_EQ(call("POST", "/api", bin, create).status, 429);
  EXPECT_EQ(call("POST", "/api", bin, "garbage", "9.9.9.9").status, 200);

  HttpReply metrics = call("GET", "/metrics", "", "");
  EXPECT_EQ(metrics.status, 200);
  for (const char* line :
       {"qelt_room_requests_total{op=\"create\",status=\"0\"} 5\n",
        "qelt_room_requests_total{op=\"invalid\",status=\"1\"} 1\n", "qelt_http_responses_total{code=\"429\"} 2\n",
        "qelt_http_responses_total{code=\"404\"} 1\n", "qelt_rooms 5\n", "qelt_members 5\n",
        "qelt_room_request_duration_seconds_count 6\n", "qelt_room_request_duration_seconds_bucket{le=\"+Inf\"} 6\n"})
    EXPECT_NE(metrics.body.find(line), std::string::npos) << line << "\n" << metrics.body;
}

TEST(RoomRecord, RoundTripAndDamage) {
  RoomMeta room;
  room.code = "ABCDEFGH";
  room.createdAt = 1'700'000'000'000;
  room.revision = 42;
  room.nextHintId = 7;
  RoomEffects fx;
  MemberState& a = addMember(room, "a1", randomToken(), room.createdAt, fx);
  a.pairedWith = "b2";
  a.hintValue = 3;
  a.hintId = 6;
  a.hintFrom = "b2";
  a.hintHash = 99;
  MemberState& b = addMember(room, "b2", randomToken(), room.createdAt + 5, fx);
  b.pairedWith = "a1";
  b.requested = "x";
  b.lastClientHintId = 12;
  b.active = false;
  std::string bytes = encodeRoomMeta(room);
  EXPECT_EQ(decodeRoomMeta(bytes), room);
  for (size_t n = 0; n < bytes.size(); ++n) EXPECT_THROW(decodeRoomMeta(bytes.substr(0, n)), RoomError) << n;
  EXPECT_THROW(decodeRoomMeta(bytes + "x"), RoomError);

  // Times from a damaged record end the room instead of overflowing.
  RoomMeta hostile = room;
  hostile.createdAt = INT64_MIN;
  EXPECT_FALSE(ageRoom(hostile, 1'700'000'000'000, RoomLimits{}, fx));
  hostile = room;
  hostile.members[0].lastSeen = INT64_MIN;
  EXPECT_TRUE(ageRoom(hostile, room.createdAt + 10, RoomLimits{}, fx));
  EXPECT_EQ(hostile.members.size(), 1u);
}

TEST(Ids, ShapesAndSpread) {
  std::set<std::string> codes;
  std::map<char, int> counts;
  for (int i = 0; i < 2000; ++i) {
    std::string code = randomRoomCode();
    ASSERT_TRUE(validRoomCode(code)) << code;
    codes.insert(code);
    for (char c : code) ++counts[c];
  }
  EXPECT_EQ(codes.size(), 2000u);
  EXPECT_EQ(counts.size(), 32u);  // every character of the alphabet shows up
  EXPECT_FALSE(validRoomCode("ABCDEFG"));
  EXPECT_FALSE(validRoomCode("ABCDEFGI"));  // I, O, 0 and 1 are not used
  EXPECT_FALSE(validRoomCode("abcdefgh"));
  EXPECT_EQ(randomToken().size(), 32u);
  EXPECT_NE(randomToken(), randomToken());
  EXPECT_LE(randomMemberId().size(), kMaxMemberIdBytes);
}

TEST(Options, Parsing) {
  ServerOptions o = parseServerOptions({"--listen",         "[::1]:0", "--redis",         "redis://h:1/2",
                                        "--member-timeout", "90s",     "--active-window", "1500ms",
                                        "--room-lifetime",  "2h",      "--rate",          "7.5",
                                        "--failed-joins",   "0",       "--threads",       "3",
                                        "--max-rooms",      "5",       "--create-limit",  "0",
                                        "--max-room-bytes", "64M"});
  EXPECT_EQ(o.http.host, "::1");
  EXPECT_EQ(o.http.port, 0);
  EXPECT_EQ(o.redis.url, "redis://h:1/2");
  EXPECT_EQ(o.service.limits.memberTimeoutMs, 90000);
  EXPECT_EQ(o.service.limits.activeWindowMs, 1500);
  EXPECT_EQ(o.service.limits.roomLifetimeMs, 7200000);
  EXPECT_DOUBLE_EQ(o.service.ratePerSecond, 7.5);
  EXPECT_DOUBLE_EQ(o.service.rateBurst, 15);
  EXPECT_EQ(o.service.failedJoinsPerMinute, 0);
  EXPECT_EQ(o.http.threads, 3);
  EXPECT_EQ(o.service.maxRooms, 5);
  EXPECT_EQ(o.service.createsPerMinute, 0);
  EXPECT_EQ(o.service.maxRoomBytes, 64 << 20);
  ServerOptions defaults = parseServerOptions({});
  EXPECT_EQ(defaults.service.createsPerMinute, 6);
  EXPECT_EQ(defaults.service.maxRoomBytes, int64_t{512} << 20);
  for (auto [text, bytes] :
       std::vector<std::pair<std::string, int64_t>>{{"1000", 1000}, {"300K", 300 << 10}, {"2g", int64_t{2} << 30}})
    EXPECT_EQ(parseServerOptions({"--max-room-bytes", text}).service.maxRoomBytes, bytes) << text;

  const std::vector<std::vector<std::string>> bad = {
      {"--listen"},
      {"--listen", "8080"},
      {"--listen", "127.0.0.1:70000"},
      {"--tls-cert", "a.pem"},
      {"--member-timeout", "0"},
      {"--member-timeout", "5x"},
      {"--active-window", "90s"},  // longer than the member time-out
      {"--rate", "-1"},
      {"--threads", "0"},
      {"--create-limit", "-1"},
      {"--max-room-bytes", "0"},
      {"--max-room-bytes", "M"},
      {"--max-room-bytes", "5T"},
      {"--max-room-bytes", "-5M"},
      {"--bogus"},
  };
  for (const auto& args : bad) EXPECT_THROW(parseServerOptions(args), std::invalid_argument) << args[0];
  EXPECT_THROW(makeRedisStore("http://x", {}), std::invalid_argument);
  EXPECT_THROW(makeRedisStore("redis://h:port", {}), std::invalid_argument);
}

}  // namespace
}  // namespace qelt::test
