// The Redis store's connection layer against real redis-servers and
// redis-sentinels on loopback, in process: the primary found through
// Sentinels that need a password (past a silent and a dead one), followed
// through a failover; wrong passwords refused without showing them; a fixed
// server turned replica and back; waiting for a replica after each write.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "processes.hpp"
#include "room/protocol.hpp"
#include "service.hpp"
#include "support/temp_dir.hpp"

namespace qelt::test {
namespace {

using namespace qelt::server;

const std::string kPrimaryPassword = "primary-pw-" + std::to_string(getpid());
const std::string kSentinelPassword = "sentinel-pw-" + std::to_string(getpid());
const std::string kMaster = "rooms";

TempDir& scratch() {
  static TempDir dir;
  return dir;
}

// A primary and its replica, both with a password, and three Sentinels with
// a password of their own; shared by the tests (one failover moves the
// primary, so each asks the Sentinels where it is).
struct Replicated {
  std::unique_ptr<RedisServer> first, second;
  std::unique_ptr<Sentinels> sentinels;
  Replicated() {
    std::vector<std::string> auth{"--masterauth", kPrimaryPassword};
    first = startRedis(scratch().path() / "first", auth, kPrimaryPassword);
    std::vector<std::string> replica = auth;
    replica.insert(replica.end(), {"--replicaof", "127.0.0.1", std::to_string(first->port)});
    second = startRedis(scratch().path() / "second", replica, kPrimaryPassword);
    if (!waitFor([&] { return linkUp(*second); }, 10000)) throw std::runtime_error("the replica did not sync");
    sentinels =
        startSentinels(scratch().path() / "sentinels", first->port, kMaster, kPrimaryPassword, kSentinelPassword, 1);
  }
  static bool linkUp(const RedisServer& r) {
    return redisAsk(r.port, {"INFO", "replication"}, r.password).find("master_link_status:up") != std::string::npos;
  }
  RedisServer& byPort(uint16_t port) { return first->port == port ? *first : *second; }
};

Replicated& replicated() {
  static Replicated r;
  return r;
}

// Accepts connections into its backlog and never answers: a machine that
// hangs.
struct SilentPort {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  uint16_t port = 0;
  SilentPort() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 16);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~SilentPort() { close(fd); }
};

RedisConfig sentinelConfig(const std::vector<uint16_t>& ports) {
  RedisConfig c;
  for (uint16_t p : ports) c.sentinels.push_back({"127.0.0.1", p});
  c.master = kMaster;
  c.primaryAuth.password = kPrimaryPassword;
  c.sentinelAuth.password = kSentinelPassword;
  c.timeoutMs = 300;
  return c;
}

MemberUpdate update(const std::string& name) {
  MemberUpdate u;
  u.userId = 1000 + name.size();
  u.playerName = name;
  u.focusCell = -1;
  u.contentHash = contentHash(u);
  return u;
}

struct InProcessService {
  Service service;
  explicit InProcessService(const RedisConfig& config) {
    service.config.ratePerSecond = 0;
    service.config.createsPerMinute = 0;
    service.clock = wallClockMs;
    service.store = makeRedisStore(config, service.config.limits);
  }
  // The HTTP status, and the answer when it is 200.
  std::pair<int, RoomResponse> send(const RoomRequest& r) {
    HttpReply reply = handleApi(service, encodeRoomRequest(r), "127.0.0.1");
    RoomResponse out;
    if (reply.status == 200) out = decodeRoomResponse(reply.body);
    return {reply.status, out};
  }
  std::pair<int, RoomResponse> create() {
    RoomRequest r;
    r.op = static_cast<uint32_t>(RoomOp::Create);
    r.hasUpdate = true;
    r.update = update("a");
    return send(r);
  }
};

bool roomOn(const RedisServer& r, const std::string& code) {
  return redisAsk(r.port, {"EXISTS", "qelt:room:" + code}, r.password) == "1";
}

TEST(RedisLink, SentinelsNameThePrimaryAndAFailoverIsFollowed) {
  Replicated& set = replicated();
  SilentPort silent;
  uint16_t dead = freeLoopbackPort();
  std::vector<uint16_t> ports{silent.port, dead};
  ports.insert(ports.end(), set.sentinels->ports.begin(), set.sentinels->ports.end());
  testing::internal::CaptureStderr();
  std::string log;
  {
    InProcessService s(sentinelConfig(ports));
    auto [status, created] = s.create();
    ASSERT_EQ(status, 200);
    ASSERT_EQ(created.status, 0u) << created.message;
    uint16_t before = set.sentinels->primaryPort();
    RedisServer& oldPrimary = set.byPort(before);
    RedisServer& replica = set.byPort(before == set.first->port ? set.second->port : set.first->port);
    EXPECT_TRUE(roomOn(oldPrimary, created.roomCode));
    ASSERT_TRUE(waitFor([&] { return roomOn(replica, created.roomCode); }, 5000));

    // The Sentinels hand the primary's part to the replica; the old primary
    // turns replica under the service's open connections.
    ASSERT_TRUE(waitFor(
        [&] {
          return redisAsk(set.sentinels->ports[0], {"SENTINEL", "failover", kMaster}, kSentinelPassword) == "OK";
        },
        10000));
    ASSERT_TRUE(waitFor([&] { return set.sentinels->primaryPort() == replica.port; }, 20000));

    // Until the service writes to the new primary, every request is either
    // served or answered 503; rooms from before are still there.
    std::vector<int> statuses;
    std::string code;
    bool moved = waitFor(
        [&] {
          auto [st, r] = s.create();
          statuses.push_back(st);
          if (st == 200 && r.status == 0 && roomOn(replica, r.roomCode)) code = r.roomCode;
          return !code.empty();
        },
        20000);
    EXPECT_TRUE(moved);
    for (int st : statuses) EXPECT_TRUE(st == 200 || st == 503) << st;
    RoomRequest join;
    join.op = static_cast<uint32_t>(RoomOp::Join);
    join.roomCode = created.roomCode;
    join.hasUpdate = true;
    join.update = update("bb");
    auto [joinStatus, joined] = s.send(join);
    EXPECT_EQ(joinStatus, 200);
    EXPECT_EQ(joined.status, 0u) << joined.message;
    EXPECT_EQ(joined.members.size(), 2u);
    EXPECT_TRUE(s.service.store.health().ok);
    // The Sentinels convert it once it has reported its old role for 8 s.
    ASSERT_TRUE(waitFor([&] { return Replicated::linkUp(oldPrimary); }, 45000)) << "the old primary never followed";
  }
  log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("moved to 127.0.0.1:" + std::to_string(set.sentinels->primaryPort())), std::string::npos) << log;
  EXPECT_EQ(log.find(kPrimaryPassword), std::string::npos) << log;
  EXPECT_EQ(log.find(kSentinelPassword), std::string::npos) << log;
}

TEST(RedisLink, WrongPasswordsAreRefusedAndNeverShown) {
  Replicated& set = replicated();
  struct Case {
    std::string what, sentinelPassword, primaryPassword, logged;
  };
  const std::vector<Case> cases = {
      {"Sentinels' password", "wrong-sentinel-pw", kPrimaryPassword, "WRONGPASS"},
      {"primary's password", kSentinelPassword, "wrong-primary-pw", "login at 127.0.0.1:"},
      {"no Sentinel password", "", kPrimaryPassword, "NOAUTH"},
  };
  for (const Case& c : cases) {
    RedisConfig config = sentinelConfig(set.sentinels->ports);
    config.sentinelAuth.password = c.sentinelPassword;
    config.primaryAuth.password = c.primaryPassword;
    testing::internal::CaptureStderr();
    {
      InProcessService s(config);
      EXPECT_FALSE(s.service.store.health().ok) << c.what;
      EXPECT_EQ(s.create().first, 503) << c.what;
    }
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(c.logged), std::string::npos) << c.what << ": " << log;
    for (const std::string& secret : {c.sentinelPassword, c.primaryPassword}) {
      if (secret.empty()) continue;
      EXPECT_EQ(log.find(secret), std::string::npos) << c.what << ": " << log;
    }
  }
}

// Without Sentinels the role is checked all the same: a fixed server that
// turns replica is answered with 503 until it is a primary again.
TEST(RedisLink, AFixedServerTurnedReplicaIsRefusedUntilPromoted) {
  auto a = startRedis(scratch().path() / "fixed-a");
  auto b = startRedis(scratch().path() / "fixed-b");
  RedisConfig config;
  config.url = a->url();
  testing::internal::CaptureStderr();
  {
    InProcessService s(config);
    EXPECT_EQ(s.create().first, 200);
    ASSERT_EQ(redisAsk(a->port, {"REPLICAOF", "127.0.0.1", std::to_string(b->port)}), "OK");
    EXPECT_EQ(s.create().first, 503);  // READONLY
    EXPECT_FALSE(s.service.store.health().ok);
    // The watcher's second ROLE (the first was at the start) finds a replica.
    ASSERT_TRUE(waitFor(
        [&] { return redisAsk(a->port, {"INFO", "commandstats"}).find("cmdstat_role:calls=2,") != std::string::npos; },
        10000));
    EXPECT_FALSE(s.service.store.health().ok);
    ASSERT_EQ(redisAsk(a->port, {"REPLICAOF", "NO", "ONE"}), "OK");
    EXPECT_TRUE(waitFor([&] { return s.service.store.health().ok; }, 10000));
    EXPECT_EQ(s.create().first, 200);
  }
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("answered READONLY"), std::string::npos) << log;
  EXPECT_NE(log.find("is not a primary (slave)"), std::string::npos) << log;
}

// With --redis-wait-replicas a write is answered once the replica has it;
// with the replica gone it is still answered (the primary has it).
TEST(RedisLink, WritesWaitForTheReplica) {
  auto primary = startRedis(scratch().path() / "wait-primary");
  auto replica =
      startRedis(scratch().path() / "wait-replica", {"--replicaof", "127.0.0.1", std::to_string(primary->port)});
  ASSERT_TRUE(waitFor([&] { return Replicated::linkUp(*replica); }, 10000));
  RedisConfig config;
  config.url = primary->url();
  config.waitReplicas = 1;
  InProcessService s(config);
  for (int i = 0; i < 20; ++i) {
    auto [status, created] = s.create();
    ASSERT_EQ(status, 200);
    EXPECT_TRUE(roomOn(*replica, created.roomCode)) << i;
  }
  replica->child->stop();
  auto [status, created] = s.create();
  EXPECT_EQ(status, 200);
  EXPECT_EQ(created.status, 0u);
}

}  // namespace
}  // namespace qelt::test
