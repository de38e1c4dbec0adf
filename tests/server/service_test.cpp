// The service in process, with a fake clock: the room semantics on both
// stores, exact time limits, refusal limits, HTTP routing, metrics, options,
// the room record codec, and concurrent writers on one room.
#include <atomic>
#include <thread>

#include "fake_redis.hpp"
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

// Redis 6.0 as far as commands go: the real server behind a gate that
// refuses what later versions added.
FakeRedis& redis60() {
  static std::unique_ptr<FakeRedis> gate = startRedis60Gate(sharedRedis().port);
  return *gate;
}

enum class StoreKind { Memory, Redis, Redis60 };

struct InProcess : Harness {
  Service service;
  int64_t now = 0;

  InProcess(const RoomLimits& l, StoreKind kind) {
    limits = l;
    // Real time as the start, so that Redis expiry times lie ahead.
    now = wallClockMs();
    service.config.limits = l;
    service.config.ratePerSecond = 0;
    service.clock = [this] { return now; };
    if (kind != StoreKind::Memory) {
      sharedRedis().flushAll();
      service.store = makeRedisStore(kind == StoreKind::Redis60 ? redis60().url() : sharedRedis().url(), l);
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

HarnessKind inProcess(StoreKind kind) {
  const char* names[] = {"MemoryStore", "RedisStore", "Redis60Store"};
  return {names[static_cast<int>(kind)], RoomLimits{},
          [kind](const RoomLimits& l) { return std::make_unique<InProcess>(l, kind); }};
}

INSTANTIATE_TEST_SUITE_P(InProcess, RoomSemantics,
                         ::testing::Values(inProcess(StoreKind::Memory), inProcess(StoreKind::Redis),
                                           inProcess(StoreKind::Redis60)),
                         [](const auto& info) { return info.param.name; });

class Service_ : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    h = std::make_unique<InProcess>(RoomLimits{}, GetParam() ? StoreKind::Redis : StoreKind::Memory);
  }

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

// The stored and reserved bytes follow every change, new rooms and joins
// stop at the budget, members already in rooms go on within it, and leaving
// frees the bytes.
TEST_P(Service_, MemoryBudget) {
  RoomRequest big = op(RoomOp::Create);
  big.hasUpdate = true;
  big.update = makeUpdate("big", 8);
  RoomResponse a = call(big);
  ASSERT_EQ(a.status, 0u);
  int64_t oneRoom = stats().bytes;
  EXPECT_GT(oneRoom, 8 * 8192);
  EXPECT_LT(oneRoom, 8 * 8192 + 2048);
  // A member's reservation: its update with every text at 512 bytes.
  int64_t oneReserved = stats().reserved;
  EXPECT_GE(oneReserved, oneRoom);
  EXPECT_LT(oneReserved, oneRoom + 4096);

  const int64_t budget = 2 * oneReserved;  // room for one more member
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

  // A member already in the room may publish what it holds a place for.
  RoomRequest grow = op(RoomOp::Sync, b.roomCode, b.token);
  grow.hasUpdate = true;
  grow.update = makeUpdate("b", 8);
  RoomResponse grown = call(grow);
  EXPECT_EQ(grown.status, 0u);
  EXPECT_EQ(entry(grown.members, b.memberId)->update, grow.update);
  EXPECT_GT(stats().bytes, 2 * oneRoom - 1024);
  EXPECT_LE(stats().bytes, stats().reserved);
  EXPECT_LE(stats().reserved, budget);

  HttpReply metrics = handleOperatorHttp(h->service, {"GET", "/metrics", "", "", "10.0.0.1"});
  for (const std::string& line : {"qelt_room_bytes " + std::to_string(stats().bytes) + "\n",
                                  "qelt_room_bytes_reserved " + std::to_string(stats().reserved) + "\n",
                                  "qelt_room_bytes_budget " + std::to_string(budget) + "\n"})
    EXPECT_NE(metrics.body.find(line), std::string::npos) << line << metrics.body;

  call(op(RoomOp::Leave, b.roomCode, b.token));
  EXPECT_EQ(stats().bytes, oneRoom);
  EXPECT_EQ(stats().reserved, oneReserved);
  EXPECT_EQ(call(op(RoomOp::Create), "10.0.0.2").status, 0u);
  // Rooms that end by time-out free their bytes too.
  h->wait(60001);
  StoreStats end = stats();
  EXPECT_EQ(end.rooms, 0);
  EXPECT_EQ(end.bytes, 0);
  EXPECT_EQ(end.reserved, 0);
}

// Members admitted with small updates may each publish eight cells later:
// the budget holds what they may send, so the rooms' bytes never pass it.
// Once it is taken, new rooms and joins are refused and every admitted
// member goes on syncing.
TEST_P(Service_, BudgetHoldsWhatAdmittedMembersMayPublish) {
  const int64_t budget = 2 << 20;
  h->service.config.maxRoomBytes = budget;
  std::vector<RoomResponse> admitted;
  RoomResponse refused;
  for (int i = 0; i < 200; ++i) {
    std::string address = "10.1." + std::to_string(i / 4) + "." + std::to_string(i % 4);
    RoomResponse r =
        i % 4 == 0 ? call(op(RoomOp::Create), address) : call(op(RoomOp::Join, admitted.back().roomCode), address);
    if (r.status != 0) {
      refused = r;
      break;
    }
    admitted.push_back(r);
  }
  EXPECT_EQ(refused.status, kStatusServerFull);
  EXPECT_EQ(refused.message, servicetext::kServerFull);
  // An update with eight cells is about 66 KB.
  EXPECT_GE(admitted.size(), 28u);
  EXPECT_LE(admitted.size(), 32u);
  EXPECT_EQ(call(op(RoomOp::Create), "10.2.0.1").status, kStatusServerFull);
  EXPECT_EQ(call(op(RoomOp::Join, admitted.front().roomCode), "10.2.0.2").status, kStatusServerFull);

  for (const RoomResponse& m : admitted) {
    RoomRequest grow = op(RoomOp::Sync, m.roomCode, m.token);
    grow.hasUpdate = true;
    grow.update = makeUpdate(m.memberId, 8);
    EXPECT_EQ(call(grow).status, 0u);
  }
  EXPECT_LE(stats().bytes, budget);
  EXPECT_GT(stats().bytes, budget * 8 / 10);
  HttpReply metrics = handleOperatorHttp(h->service, {"GET", "/metrics", "", "", "10.0.0.1"});
  size_t at = metrics.body.find("\nqelt_room_bytes ");
  ASSERT_NE(at, std::string::npos);
  EXPECT_LE(std::stoll(metrics.body.substr(at + 17)), budget);

  // A leave frees a place.
  call(op(RoomOp::Leave, admitted.back().roomCode, admitted.back().token));
  EXPECT_EQ(call(op(RoomOp::Join, admitted.front().roomCode), "10.2.0.2").status, 0u);
}

// Admissions racing from several threads, on two instances sharing one
// Redis, never take more than the budget together.
TEST_P(Service_, ConcurrentAdmissionsKeepTheBudget) {
  const int64_t budget = 1 << 20;
  h->service.config.maxRoomBytes = budget;
  Service other;
  other.config = h->service.config;
  other.clock = h->service.clock;
  other.store = GetParam() ? makeRedisStore(sharedRedis().url(), RoomLimits{}) : h->service.store;
  std::mutex mutex;
  std::vector<RoomResponse> admitted;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      Service& s = t % 2 ? other : h->service;
      std::string code;
      for (int i = 0; i < 20; ++i) {
        RoomRequest r = op(i % 4 == 0 ? RoomOp::Create : RoomOp::Join, i % 4 == 0 ? "" : code);
        std::string address = "10.3." + std::to_string(t) + "." + std::to_string(i);
        HttpReply reply = handleApi(s, encodeRoomRequest(r), address);
        if (reply.status != 200) continue;
        RoomResponse a = decodeRoomResponse(reply.body);
        if (a.status != 0) continue;
        code = a.roomCode;
        std::lock_guard lock(mutex);
        admitted.push_back(a);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_LT(admitted.size(), 80u);
  for (const RoomResponse& m : admitted) {
    RoomRequest grow = op(RoomOp::Sync, m.roomCode, m.token);
    grow.hasUpdate = true;
    grow.update = makeUpdate(m.memberId, 8);
    EXPECT_EQ(call(grow).status, 0u);
  }
  EXPECT_LE(stats().bytes, budget);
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

  EXPECT_EQ(call("GET", "/metrics", "", "").status, 404) << "only on the operator's listener";
  HttpReply metrics = handleOperatorHttp(s, {"GET", "/metrics", "", "", "1.2.3.4"});
  EXPECT_EQ(metrics.status, 200);
  for (const char* line :
       {"qelt_room_requests_total{op=\"create\",status=\"0\"} 5\n",
        "qelt_room_requests_total{op=\"invalid\",status=\"1\"} 1\n", "qelt_http_responses_total{code=\"429\"} 2\n",
        "qelt_http_responses_total{code=\"404\"} 2\n", "qelt_rooms 5\n", "qelt_members 5\n",
        "qelt_room_request_duration_seconds_count 6\n", "qelt_room_request_duration_seconds_bucket{le=\"+Inf\"} 6\n"})
    EXPECT_NE(metrics.body.find(line), std::string::npos) << line << "\n" << metrics.body;
}

// A client that always sends revision 0 gets the whole room with every sync:
// what one address pulls is charged by size (2 MiB a second, bursts of
// 4 MiB), while a member that polls every 750 ms with the revision it got is
// never limited, even when its room changes every time.
TEST(ServiceHttp, AnswerBytesAreChargedPerAddress) {
  Service s;
  int64_t now = 1'700'000'000'000;
  s.clock = [&] { return now; };
  s.store = makeMemoryStore({});
  std::vector<RoomResponse> members;
  for (int i = 0; i < 5; ++i) {
    RoomRequest r;
    r.op = static_cast<uint32_t>(i == 0 ? RoomOp::Create : RoomOp::Join);
    r.roomCode = i == 0 ? "" : members[0].roomCode;
    r.hasUpdate = true;
    r.update = makeUpdate("m" + std::to_string(i), 8);
    members.push_back(decodeRoomResponse(handleApi(s, encodeRoomRequest(r), "10.0.0." + std::to_string(i)).body));
    ASSERT_EQ(members.back().status, 0u);
  }
  auto sync = [&](const RoomResponse& m, uint64_t revision, const std::string& address, const MemberUpdate* u) {
    std::string body = encodeRoomRequest(RoomOp::Sync, m.roomCode, m.token, revision, u, emptyHint());
    return handleHttp(s, {"POST", "/api", "application/octet-stream", body, address});
  };

  int64_t pulled = 0;
  int limited = 0;
  for (int i = 0; i < 500; ++i) {  // 10 s at the request rate's 50 a second
    now += 20;
    HttpReply r = sync(members[1], 0, "203.0.113.9", nullptr);
    if (r.status == 200)
      pulled += static_cast<int64_t>(r.body.size());
    else if (r.status == 429)
      ++limited;
  }
  EXPECT_LE(pulled, 10 * (2 << 20) + (4 << 20) + 400'000);
  EXPECT_GT(limited, 0);

  uint64_t revision = members[0].revision;
  for (int round = 0; round < 160; ++round) {  // two minutes
    now += 750;
    MemberUpdate changed = makeUpdate("m1-" + std::to_string(round), 8);
    ASSERT_EQ(sync(members[1], 0, "10.0.0.1", &changed).status, 200);
    HttpReply r = sync(members[0], revision, "198.51.100.1", nullptr);
    ASSERT_EQ(r.status, 200) << "round " << round;
    RoomResponse a = decodeRoomResponse(r.body);
    ASSERT_EQ(a.status, 0u);
    EXPECT_TRUE(a.hasMembers);
    revision = a.revision;
  }
}

// /healthz asks Redis at most once a second, and answers 503 while Redis
// takes no writes although it answers PING.
TEST(ServiceHealth, CachedAndTellsWhenTheStoreRefusesWrites) {
  Service s;
  int64_t now = wallClockMs();
  s.clock = [&] { return now; };
  sharedRedis().flushAll();
  s.store = makeRedisStore(sharedRedis().url(), {});
  auto commands = [] {
    std::string info = sharedRedis().query("INFO stats");
    size_t at = info.find("total_commands_processed:");
    return at == std::string::npos ? -1 : std::stoll(info.substr(at + 25));
  };
  auto health = [&] { return handleHttp(s, {"GET", "/healthz", "", "", "10.0.0.1"}).status; };
  EXPECT_EQ(health(), 200);
  int64_t before = commands();
  for (int i = 0; i < 20; ++i) EXPECT_EQ(health(), 200);
  EXPECT_EQ(commands() - before, 1) << "only the INFO that counts";

  struct Restore {
    ~Restore() { sharedRedis().query("CONFIG SET maxmemory 0"); }
  } restore;
  ASSERT_EQ(sharedRedis().query("CONFIG SET maxmemory 1"), "+OK\r");
  EXPECT_EQ(sharedRedis().query("PING"), "+PONG\r");
  now += 1001;
  EXPECT_EQ(health(), 503);
  std::string create = encodeRoomRequest(RoomOp::Create, "", "", 0, nullptr, emptyHint());
  EXPECT_EQ(handleHttp(s, {"POST", "/api", "application/octet-stream", create, "10.0.0.1"}).status, 503);
  sharedRedis().query("CONFIG SET maxmemory 0");
  now += 1001;
  EXPECT_EQ(health(), 200);

  // An ACL that denies INFO hides the version, which is no failure.
  ASSERT_EQ(sharedRedis().query("ACL SETUSER qelt-no-info on >secret ~* +@all -info"), "+OK\r");
  Service limited;
  limited.clock = s.clock;
  limited.store = makeRedisStore("redis://qelt-no-info:secret@127.0.0.1:" + std::to_string(sharedRedis().port), {});
  StoreHealth h = serviceHealth(limited);
  EXPECT_TRUE(h.ok) << h.problem;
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

  // The second round of defences.
  EXPECT_DOUBLE_EQ(defaults.service.bytesPerSecond, 2 << 20);
  EXPECT_DOUBLE_EQ(defaults.service.bytesBurst, 4 << 20);
  EXPECT_EQ(defaults.http.maxConnectionsPerAddress, 64);
  EXPECT_EQ(defaults.http.metricsHost, "");
  EXPECT_EQ(parseServerOptions({"--trust-proxy"}).http.maxConnectionsPerAddress, 0) << "the proxy is one address";
  ServerOptions second = parseServerOptions(
      {"--trust-proxy", "--max-connections-per-address", "500", "--rate-bytes", "0", "--metrics-listen", "[::1]:9080"});
  EXPECT_EQ(second.http.maxConnectionsPerAddress, 500);
  EXPECT_DOUBLE_EQ(second.service.bytesPerSecond, 0);
  EXPECT_DOUBLE_EQ(second.service.bytesBurst, 0);
  EXPECT_EQ(second.http.metricsHost, "::1");
  EXPECT_EQ(second.http.metricsPort, 9080);
  EXPECT_DOUBLE_EQ(parseServerOptions({"--rate-bytes", "512K"}).service.bytesBurst, 1 << 20);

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
      {"--rate-bytes", "-1"},
      {"--rate-bytes", "fast"},
      {"--max-connections-per-address", "-1"},
      {"--metrics-listen", "9080"},
      {"--metrics-listen"},
      {"--bogus"},
  };
  for (const auto& args : bad) EXPECT_THROW(parseServerOptions(args), std::invalid_argument) << args[0];
  EXPECT_THROW(makeRedisStore("http://x", {}), std::invalid_argument);
  EXPECT_THROW(makeRedisStore("redis://h:port", {}), std::invalid_argument);
}

}  // namespace
}  // namespace qelt::test
