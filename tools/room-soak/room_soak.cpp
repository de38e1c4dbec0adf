// qelt-room-soak: well-behaved room members and attackers against one or
// more room service instances on this machine, with pass/fail checks.
//
// Members (one thread, sources 127.0.2.x): five to a room, one create or
// join with eight cells, then a sync 750 ms after each answer, spread over
// the instances so that teammates of one room use different ones. Attackers
// (another thread, sources 127.0.1.x): after the members are in, for the
// attack time, each kind keeps a few requests in flight back to back —
// creates, joins with guessed codes, oversized and malformed bodies — and
// holds idle connections and slow uploads. Then the attackers stop and the
// members go on until the attackers' rooms must have expired.
//
// Checks: no member request failed or was refused and every member sees
// each teammate's update at the end; members' p99 latency under a limit; no
// attacker address got more rooms in one minute window than the creation
// limit; the rooms' bytes never above what is reserved for them, nor that
// above the budget; the peak resident memory of each given process under a
// limit; once expired, every instance counts only the members' rooms and
// their bytes. With --failover the servers' Redis primary is lost during the
// run: the members' 503 answers are then expected, counted and reported.
// Only loopback addresses are used, and the run ends by itself.
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>

// clang-format off
// Before Asio: Boost 1.74 uses std::exchange without including it.
#include <utility>
// clang-format on

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "room/protocol.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Filled and range-checked by parseOptions, then read by both threads without locking, so it must
// not change once main has started them. Entry i of servers and of metrics describe the same
// instance.
struct Options {
  std::vector<tcp::endpoint> servers;
  std::vector<tcp::endpoint> metrics;  // each server's operator listener, in the same order
  int rooms = 60;
  int intervalMs = 750;
  double warmupSeconds = 15;
  double attackSeconds = 20;
  int64_t expiryMs = 15000;  // the servers' member time-out: attacker rooms end this long after their creation
  int attackers = 32;        // source addresses 127.0.1.1..
  int memberSources = 250;   // source addresses 127.0.2.1..
  int inFlight = 3;          // per attack kind
  int idle = 100;
  int slow = 100;
  int createLimit = 6;
  std::vector<int> pids;
  double rssLimitMb = 0;   // 0: report only
  double budgetMb = 0;     // the servers' --max-room-bytes; 0: not checked
  double p99LimitMs = 50;  // 0: report only
  bool failover = false;   // the servers' Redis fails over during the run: 503 answers expected
};

const char kUsage[] =
    "usage: qelt-room-soak --url http://127.0.0.1:PORT/api --metrics-url http://127.0.0.1:PORT/metrics\n"
    "                      [--url ... --metrics-url ...] [options]\n"
    "  --rooms N          members' rooms, five members each (default 60)\n"
    "  --warmup S         seconds for the members to get in (default 15)\n"
    "  --attack S         seconds the attackers run (default 20)\n"
    "  --expiry MS        the servers' member time-out (default 15000)\n"
    "  --attackers N      attacker source addresses 127.0.1.1.. (default 32)\n"
    "  --in-flight N      requests in flight per attack kind (default 3)\n"
    "  --member-sources N member source addresses 127.0.2.1.. (default 250)\n"
    "  --idle N, --slow N idle connections and slow uploads held (default 100 each)\n"
    "  --create-limit N   the servers' rooms per address per minute (default 6)\n"
    "  --pid PID          watch this process's resident memory (repeatable)\n"
    "  --rss-limit-mb M   fail when a watched process's peak passes M (default: report only)\n"
    "  --budget-mb M      the servers' --max-room-bytes in MiB: fail when the rooms' reserved bytes pass\n"
    "                     it (or their bytes what is reserved)\n"
    "  --p99-limit-ms M   fail when members' p99 passes M, 0 = report only (default 50)\n"
    "  --failover         a Redis failover happens during the run: members' 503 answers are\n"
    "                     counted and reported instead of failing the run (and at least one is\n"
    "                     expected); everything else is checked as usual\n";

// Wall-clock time, used for the minute windows and the failover times. Latencies use the steady
// clock instead, which clock adjustments do not move.
int64_t wallMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Current resident memory, from the VmRSS line, which is in kB: 51200 kB gives 50. Returns -1 when
// the process is gone or has no such line; the sampler's maximum then keeps the older peak.
double rssMb(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return -1;
}

// Builds an update from a seed. The same name and seed give the same bytes and hash every time, so
// a retried join sends exactly what checkRooms expects to find later.
qelt::MemberUpdate cellsUpdate(const std::string& name, uint64_t seed) {
  std::mt19937 rng(static_cast<uint32_t>(seed));
  qelt::MemberUpdate u;
  u.userId = 100000 + seed;
  u.slotId = static_cast<uint32_t>(seed % 10);
  u.teamId = static_cast<uint32_t>(seed % 2);
  u.gameKey = "C:\\11Game\\logs\\soak|20240101120000";
  u.playerName = name;
  u.flags = qelt::kFlagCandidates;
  u.focusCell = -1;
  for (uint32_t cell = 0; cell < 8; ++cell) {
    std::string px(qelt::kCellPixelBytes, '\0');
    // Keeps the low eight bits of each number, so cells are noise that differs from member to
    // member.
    for (char& c : px) c = static_cast<char>(rng());
    u.cells.push_back({cell, std::move(px)});
  }
  u.contentHash = qelt::contentHash(u);
  return u;
}

// Builds 127.0.block.index: block 2 and index 254 give 127.0.2.254. The index must stay below 256
// or it would run into the block; the option limits of 250 see to that.
asio::ip::address_v4 source(int block, int index) {
  return asio::ip::make_address_v4(0x7F000000u | static_cast<uint32_t>(block) << 8 | static_cast<uint32_t>(index));
}

// A new socket from `from`, the port chosen at connect time so that source
// addresses share no port range.
bool openFrom(tcp::socket& s, const asio::ip::address_v4& from) {
  beast::error_code ec;
  s.open(tcp::v4(), ec);
  if (ec) return false;
  int one = 1;
  // Must be set before the bind, because it is the bind with port 0 that would otherwise pick the
  // port.
  setsockopt(s.native_handle(), IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
  // Set before connecting, since the window scale offered to the server is fixed during the TCP
  // handshake.
  s.set_option(asio::socket_base::receive_buffer_size(1 << 20), ec);
  s.bind(tcp::endpoint(from, 0), ec);
  return !ec;
}

// What done receives. The body is filled for any HTTP status, not just 200, because the callers
// sort errors by status themselves.
struct Answer {
  int http = 0;  // 0: no answer
  std::string body;
  double ms = 0;
};

// One request on its own connection; `abort` closes with a reset once the
// answer is in, so that thousands of connections a second leave no TIME_WAIT
// entries behind on the one host that plays both ends.
struct Exchange : std::enable_shared_from_this<Exchange> {
  beast::tcp_stream stream;
  http::request<http::string_body> req;
  http::response_parser<http::string_body> parser;
  beast::flat_buffer buffer;
  Clock::time_point began;
  bool abort = false;
  std::function<void(Answer)> done;

  explicit Exchange(asio::io_context& ioc) : stream(ioc) { parser.body_limit(1 << 20); }

  // Connects, writes and reads as a chain of handlers, each holding a shared_ptr to this object.
  // If the socket cannot be opened, finish runs at once, so done may be called before go and send
  // have returned.
  void go(const tcp::endpoint& to, const asio::ip::address_v4& from) {
    began = Clock::now();
    if (!openFrom(stream.socket(), from)) return finish(0);
    // One deadline for connect, write and read together; running into it gives an answer with
    // status 0.
    stream.expires_after(std::chrono::seconds(10));
    stream.async_connect(to, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return self->finish(0);
      self->stream.socket().set_option(tcp::no_delay(true), ec);
      // A refused oversized body may cut the write short; the answer may
      // still be waiting, so it is read whatever the write's outcome.
      http::async_write(self->stream, self->req, [self](beast::error_code, size_t) {
        http::async_read(self->stream, self->buffer, self->parser, [self](beast::error_code ec, size_t) {
          self->finish(ec ? 0 : static_cast<int>(self->parser.get().result_int()));
        });
      });
    });
  }

  void finish(int status) {
    Answer a;
    a.http = status;
    a.ms = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
    if (status) a.body = parser.get().body();
    beast::error_code ignored;
    // Linger with a time of 0 turns the close into a reset, so it has to be set before the close
    // below.
    if (abort && stream.socket().is_open()) stream.socket().set_option(asio::socket_base::linger(true, 0), ignored);
    stream.socket().close(ignored);
    done(std::move(a));
  }
};

// Used by the members' and the attackers' thread alike. Each passes its own io_context and nothing
// else is shared, so no lock is needed; done runs on the thread that drives that context.
void send(asio::io_context& ioc, const tcp::endpoint& to, const asio::ip::address_v4& from, http::verb method,
          const std::string& target, std::string body, bool abort, std::function<void(Answer)> done) {
  auto ex = std::make_shared<Exchange>(ioc);
  ex->req.method(method);
  ex->req.target(target);
  ex->req.version(11);
  ex->req.set(http::field::host, "127.0.0.1");
  if (method == http::verb::post) ex->req.set(http::field::content_type, "application/octet-stream");
  ex->req.keep_alive(false);
  ex->req.body() = std::move(body);
  ex->req.prepare_payload();
  ex->abort = abort;
  ex->done = std::move(done);
  ex->go(to, from);
}

// ---------------------------------------------------------------- members

struct Member {
  int index = 0, room = 0;
  // Index of the instance this member always talks to.
  size_t server = 0;
  asio::ip::address_v4 from;
  std::string name, code, token, id;
  // The hash of the update this member sent, which checkRooms looks for in the lists of its
  // teammates.
  uint64_t revision = 0, expectedHash = 0;
  bool joined = false;
  // The last list an answer contained. Answers without one leave it as it was, so it stands for
  // the member's current view of the room.
  std::vector<qelt::RoomMember> list;
  std::unique_ptr<asio::steady_timer> timer;
};

// Runs on the main thread, in slices: main calls runFor and reads these fields in between, when no
// handler can be running. That is why they need no lock.
struct Members {
  const Options& o;
  asio::io_context ioc{1};
  std::vector<Member> all;
  // Holds every answer, 503s and failed requests included. main empties it after the warm-up, so
  // the percentiles cover the attack and the time after it.
  std::vector<double> latencies;
  std::map<std::string, int> problems;  // what went wrong, how often
  int joined = 0;
  bool stopping = false;
  // 503 answers while the servers' Redis fails over (with --failover).
  int unavailable = 0;
  int64_t firstUnavailableMs = 0, lastUnavailableMs = 0;
  std::mt19937 rng{7};

  explicit Members(const Options& opt) : o(opt) {
    int count = o.rooms * 5;
    // Sized once and never again, because timer and answer handlers hold references to the
    // elements.
    all.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      Member& m = all[static_cast<size_t>(i)];
      m.index = i;
      m.room = i % o.rooms;
      // i / rooms is the member's place in its room, 0 to 4. With 60 rooms and two instances, room
      // 5 has members 5, 65, 125, 185 and 245, which use instances 0, 1, 0, 1 and 0.
      m.server = static_cast<size_t>(i / o.rooms) % o.servers.size();
      m.from = source(2, 1 + i % o.memberSources);
      m.name = "队员" + std::to_string(i);
      m.timer = std::make_unique<asio::steady_timer>(ioc);
    }
    // Rooms open over the first half of the warm-up.
    std::uniform_int_distribution<int> spread(0, static_cast<int>(o.warmupSeconds * 500));
    // Only the creators, members 0 to rooms - 1, are started here; startTeammates starts the
    // others once there is a code to join with.
    for (int r = 0; r < o.rooms; ++r) schedule(all[static_cast<size_t>(r)], spread(rng));
  }

  void schedule(Member& m, int ms) {
    m.timer->expires_after(std::chrono::milliseconds(ms));
    m.timer->async_wait([this, &m](beast::error_code ec) {
      if (!ec && !stopping) step(m);
    });
  }

  // Creates or joins until that has worked, then syncs. One request at a time: the next step is
  // scheduled only by answered.
  void step(Member& m) {
    std::string body;
    bool first = !m.joined;
    if (first) {
      qelt::MemberUpdate u = cellsUpdate(m.name, static_cast<uint64_t>(m.index));
      // Noted before the request goes out. A retry builds the same update again, so the value does
      // not change.
      m.expectedHash = u.contentHash;
      bool creator = m.index < o.rooms;
      body =
          qelt::encodeRoomRequest(creator ? qelt::RoomOp::Create : qelt::RoomOp::Join,
                                  creator ? "" : all[static_cast<size_t>(m.room)].code, "", 0, &u, qelt::emptyHint());
    } else {
      body = qelt::encodeRoomRequest(qelt::RoomOp::Sync, m.code, m.token, m.revision, nullptr, qelt::emptyHint());
    }
    send(ioc, o.servers[m.server], m.from, http::verb::post, "/api", std::move(body), true,
         [this, &m, first](Answer a) { answered(m, first, a); });
  }

  void answered(Member& m, bool first, const Answer& a) {
    // From leaveAll on, late answers are dropped, so they neither add problems nor start another
    // step.
    if (stopping) return;
    latencies.push_back(a.ms);
    // Without --failover a 503 falls through to the next test and becomes a problem, which fails
    // the run. With it, the member keeps its token and revision and tries the same step again.
    if (a.http == 503 && o.failover) {
      ++unavailable;
      lastUnavailableMs = wallMs();
      // Zero means that none was seen yet, so only the first 503 sets this.
      if (firstUnavailableMs == 0) firstUnavailableMs = lastUnavailableMs;
      return schedule(m, o.intervalMs);
    }
    if (a.http != 200) {
      // Each distinct text becomes one failed check in main with its count. HTTP 0 stands for a
      // request that got no answer at all.
      ++problems["HTTP " + std::to_string(a.http) + (first ? " on joining" : " on a sync")];
      return schedule(m, o.intervalMs);
    }
    try {
      qelt::RoomResponse r = qelt::decodeRoomResponse(a.body);
      if (r.status != 0) {
        ++problems[(first ? "refused on joining: " : "refused on a sync: ") + r.message];
      } else {
        m.code = r.roomCode;
        m.token = r.token;
        m.revision = r.revision;
        // Moved only when the answer carries a list; otherwise the older one must survive for
        // checkRooms.
        if (r.hasMembers) m.list = std::move(r.members);
        if (first) {
          // The id under which teammates see this member, taken from the answer that let it in.
          m.id = r.memberId;
          m.joined = true;
          ++joined;
          if (m.index < o.rooms) startTeammates(m);
        }
      }
    } catch (const qelt::RoomError& e) {
      ++problems[std::string("undecodable answer: ") + e.what()];
    }
    // Reached after success, refusal and undecodable answers alike, so a member never drops out of
    // the loop before leaveAll.
    schedule(m, o.intervalMs);
  }

  // A creator's index equals its room number, so its teammates lie at steps of rooms: for creator
  // 5 of 60 rooms, 65, 125, 185 and 245.
  void startTeammates(const Member& creator) {
    std::uniform_int_distribution<int> spread(0, o.intervalMs);
    for (size_t i = static_cast<size_t>(creator.index) + static_cast<size_t>(o.rooms); i < all.size();
         i += static_cast<size_t>(o.rooms))
      schedule(all[i], spread(rng));
  }

  // Each member's last list holds exactly its room, every update unchanged.
  int checkRooms() {
    // A list of five entries that contains all five members of the room, the member itself
    // included, leaves no space for a stranger. The inner loop stops at the first mismatch, so a
    // member counts as wrong once at most.
    int wrong = 0;
    for (const Member& m : all) {
      bool ok = m.joined && m.list.size() == 5;
      for (size_t t = static_cast<size_t>(m.room); ok && t < all.size(); t += static_cast<size_t>(o.rooms)) {
        const Member& mate = all[t];
        auto it = std::find_if(m.list.begin(), m.list.end(), [&](const auto& e) { return e.memberId == mate.id; });
        ok = it != m.list.end() && it->update.contentHash == mate.expectedHash && it->update.playerName == mate.name &&
             it->update.cells.size() == 8;
      }
      if (!ok) ++wrong;
    }
    return wrong;
  }

  // Sets stopping before anything else, so that no sync follows a member's leave. The answers are
  // ignored, and main has to run the context a little longer for the requests to go out.
  void leaveAll() {
    stopping = true;
    for (Member& m : all) {
      m.timer->cancel();
      if (!m.token.empty())
        send(ioc, o.servers[m.server], m.from, http::verb::post, "/api",
             qelt::encodeRoomRequest(qelt::RoomOp::Leave, m.code, m.token, m.revision, nullptr, qelt::emptyHint()),
             false, [](Answer) {});
    }
  }
};

// ---------------------------------------------------------------- attackers

struct Attackers {
  // Once started, the attack belongs to its own thread. Only start and stop are called from the
  // main thread: start before that thread exists, stop through the atomic flag and the context's
  // own thread-safe stop. main reads the counts after joining.
  const Options& o;
  asio::io_context ioc{1};
  std::atomic<bool> stopping{false};
  std::mt19937 rng{99};
  int next = 0;
  // Encoded once and copied for each create, so producing the load takes little CPU from the
  // members on the same machine.
  std::string createBody;
  std::map<std::string, uint64_t> tally;                  // "kind: outcome" -> count
  std::map<std::pair<int, int64_t>, int> roomsPerWindow;  // (address, minute window) -> rooms created
  std::vector<std::unique_ptr<tcp::socket>> held;

  explicit Attackers(const Options& opt) : o(opt) {
    qelt::MemberUpdate u = cellsUpdate("attacker", 424242);
    createBody = qelt::encodeRoomRequest(qelt::RoomOp::Create, "", "", 0, &u, qelt::emptyHint());
  }

  std::pair<int, asio::ip::address_v4> pick() {
    int a = 1 + next++ % o.attackers;
    return {a, source(1, a)};
  }
  const tcp::endpoint& server() { return o.servers[static_cast<size_t>(next) % o.servers.size()]; }

  // Turns an answer into the label used in tally. create compares it with status 0, and main looks
  // up status 1 and HTTP 413 by their exact text, so these strings must change together.
  static std::string outcome(const Answer& a) {
    if (a.http != 200) return a.http ? "HTTP " + std::to_string(a.http) : "no answer";
    try {
      qelt::RoomResponse r = qelt::decodeRoomResponse(a.body);
      return "status " + std::to_string(r.status);
    } catch (const qelt::RoomError&) {
      return "undecodable";
    }
  }

  // Starts independent chains, each of which begins its next request from the callback of the
  // last. The load therefore stays level: with the defaults 3 x 4 = 12 requests in flight, besides
  // 100 idle connections and 100 slow uploads.
  void start() {
    for (int i = 0; i < o.inFlight; ++i) {
      create();
      guess();
      oversized();
      malformed();
    }
    for (int i = 0; i < o.idle; ++i) idle();
    for (int i = 0; i < o.slow; ++i) slow();
  }

  void create() {
    if (stopping) return;
    auto [index, from] = pick();
    // The minute number since the epoch, taken before sending and compared again when the answer
    // is in.
    int64_t window = wallMs() / 60000;
    send(ioc, server(), from, http::verb::post, "/api", createBody, true, [this, index, window](Answer a) {
      // Rooms are counted only for status 0; refusals by the creation limit appear in the tally
      // under their own label.
      std::string out = outcome(a);
      ++tally["create: " + out];
      // A request that straddles two windows may count in either: left out.
      if (out == "status 0" && wallMs() / 60000 == window) ++roomsPerWindow[{index, window}];
      create();
    });
  }

  void guess() {
    if (stopping) return;
    static const char kAlphabet[] = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";
    std::string code(8, '2');
    for (char& c : code) c = kAlphabet[rng() % 32];
    send(ioc, server(), pick().second, http::verb::post, "/api",
         qelt::encodeRoomRequest(qelt::RoomOp::Join, code, "", 0, nullptr, qelt::emptyHint()), true, [this](Answer a) {
           ++tally["guessed join: " + outcome(a)];
           guess();
         });
  }

  void oversized() {
    if (stopping) return;
    // 204800 bytes. main expects at least one of these to be answered with 413, so the size has to
    // stay above the servers' body limit.
    send(ioc, server(), pick().second, http::verb::post, "/api", std::string(200 * 1024, 'Z'), true, [this](Answer a) {
      ++tally["oversized body: " + outcome(a)];
      oversized();
    });
  }

  void malformed() {
    if (stopping) return;
    // From 0 to 3999 bytes, so an empty body occurs as well.
    std::string junk(rng() % 4000, '\0');
    for (char& c : junk) c = static_cast<char>(rng());
    // About half of the bodies begin with these four bytes, the others with plain noise. The min
    // covers junk shorter than four bytes: two bytes are replaced by the four, and an empty body
    // becomes just these.
    if (rng() % 2) junk.replace(0, std::min<size_t>(4, junk.size()), "ZQM1");
    send(ioc, server(), pick().second, http::verb::post, "/api", std::move(junk), true, [this](Answer a) {
      ++tally["malformed body: " + outcome(a)];
      malformed();
    });
  }

  // Holds a connection that sends nothing; opens another when the server
  // closes it.
  void idle() {
    if (stopping) return;
    // Shared with the handlers, which keep the socket open for as long as one of them is pending.
    auto s = std::make_shared<tcp::socket>(ioc);
    if (!openFrom(*s, pick().second)) return;
    s->async_connect(server(), [this, s](beast::error_code ec) {
      if (ec) {
        ++tally["idle connection: connect failed"];
        return idle();
      }
      auto buf = std::make_shared<std::array<char, 64>>();
      // Nothing is sent, so this read stays pending until the server acts; its completion is how
      // the close is noticed and the connection replaced.
      s->async_read_some(asio::buffer(*buf), [this, s, buf](beast::error_code, size_t) {
        ++tally["idle connection: closed by the server"];
        beast::error_code ignored;
        s->close(ignored);
        idle();
      });
    });
  }

  // Announces a full body and sends it a kilobyte every 100 ms.
  void slow() {
    if (stopping) return;
    auto s = std::make_shared<tcp::socket>(ioc);
    if (!openFrom(*s, pick().second)) return;
    s->async_connect(server(), [this, s](beast::error_code ec) {
      if (ec) {
        ++tally["slow upload: connect failed"];
        return slow();
      }
      // async_write does not copy its data, so the header lives in a shared_ptr that the
      // completion handler holds.
      auto head = std::make_shared<std::string>(
          "POST /api HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/octet-stream\r\n"
          "Content-Length: 131072\r\n\r\n");
      asio::async_write(*s, asio::buffer(*head), [this, s, head](beast::error_code ec, size_t) {
        if (ec) return slowEnded(s, "write failed");
        auto buf = std::make_shared<std::array<char, 512>>();
        // Waits for an answer or a close while trickle goes on writing. One read and one write may
        // be pending on a socket together, and this read alone decides when the upload has ended.
        s->async_read_some(asio::buffer(*buf), [this, s, buf](beast::error_code ec, size_t n) {
          slowEnded(s, !ec && n > 0 ? "answered" : "closed by the server");
        });
        trickle(s, 0);
      });
    });
  }

  // Sends one kilobyte and calls itself with the new total. The bound leaves out the last
  // kilobyte: after 127 chunks, 130048 of 131072 bytes, it stops, so the body stays incomplete and
  // the connection waits for the server to end it.
  void trickle(const std::shared_ptr<tcp::socket>& s, size_t sent) {
    auto timer = std::make_shared<asio::steady_timer>(ioc, std::chrono::milliseconds(100));
    // The handler captures the timer itself; without that it would be destroyed on return and the
    // wait cancelled.
    timer->async_wait([this, s, sent, timer](beast::error_code) {
      if (stopping || !s->is_open() || sent + 1024 >= 131072) return;
      auto chunk = std::make_shared<std::string>(1024, 'Q');
      asio::async_write(*s, asio::buffer(*chunk), [this, s, sent, chunk](beast::error_code ec, size_t) {
        // A write error only stops the trickle; the pending read reports how the connection ended.
        if (!ec) trickle(s, sent + 1024);
      });
    });
  }

  void slowEnded(const std::shared_ptr<tcp::socket>& s, const char* how) {
    // A closed socket has been counted and replaced already, so a second call for it does nothing.
    if (!s->is_open()) return;
    ++tally[std::string("slow upload: ") + how];
    beast::error_code ignored;
    s->close(ignored);
    slow();
  }

  // Called from the main thread. The context stops without finishing its pending handlers; they
  // stay queued, with their sockets open, until the object is destroyed.
  void stop() {
    stopping = true;
    ioc.stop();
  }
};

// Copies of the counts, so that main can destroy the attackers, and with them their connections,
// well before the checks are made.
struct AttackResults {
  std::map<std::string, uint64_t> tally;
  std::map<std::pair<int, int64_t>, int> roomsPerWindow;
};

// ---------------------------------------------------------------- checks

struct Figures {
  // -1 means that the figure could not be read, which tells it apart from a true 0.
  int64_t rooms = -1, bytes = -1, reserved = -1;
};

Figures parseFigures(const Answer& a) {
  Figures f;
  auto value = [&](const std::string& name) -> int64_t {
    // The newline and the space pin down the whole name: qelt_room_bytes does not match the line
    // of qelt_room_bytes_reserved, nor a comment line that mentions it. The value starts after
    // both, hence the + 2 below.
    size_t at = a.body.find("\n" + name + " ");
    if (at == std::string::npos) return -1;
    return std::stoll(a.body.substr(at + name.size() + 2));
  };
  if (a.http == 200) {
    f.rooms = value("qelt_rooms");
    f.bytes = value("qelt_room_bytes");
    f.reserved = value("qelt_room_bytes_reserved");
  }
  return f;
}

void fetchFigures(asio::io_context& ioc, const tcp::endpoint& metricsListener, std::function<void(Figures)> done) {
  send(ioc, metricsListener, source(2, 254), http::verb::get, "/metrics", "", true,
       [done = std::move(done)](Answer a) { done(parseFigures(a)); });
}

// GET /metrics on one instance, from the members' thread.
Figures metrics(asio::io_context& ioc, const tcp::endpoint& metricsListener) {
  std::optional<Figures> f;
  fetchFigures(ioc, metricsListener, [&](Figures got) { f = got; });
  // Runs handlers one by one until the figures are in, so the members' timers and answers are
  // served meanwhile. It gives up when 5 s pass without any handler, and the result is then all
  // -1.
  while (!f && ioc.run_one_for(std::chrono::seconds(5))) {
  }
  return f.value_or(Figures{});
}

// The largest figures of each instance, read every second.
struct Peaks {
  asio::io_context& ioc;
  asio::steady_timer timer;
  const Options& o;
  // Starts at -1 everywhere, so a failed reading, also -1, can never lower or fake a maximum.
  std::vector<Figures> most;
  bool on = true;

  Peaks(asio::io_context& context, const Options& opt)
      : ioc(context), timer(context), o(opt), most(opt.servers.size()) {
    tick();
  }
  // Uses the members' context, so it advances only while main runs that. The answer handlers write
  // into most through this, so the object must stay alive after on is cleared; main keeps it to
  // the end.
  void tick() {
    timer.expires_after(std::chrono::seconds(1));
    timer.async_wait([this](beast::error_code ec) {
      if (ec || !on) return;
      for (size_t i = 0; i < o.metrics.size(); ++i)
        fetchFigures(ioc, o.metrics[i], [this, i](Figures f) {
          most[i].rooms = std::max(most[i].rooms, f.rooms);
          most[i].bytes = std::max(most[i].bytes, f.bytes);
          most[i].reserved = std::max(most[i].reserved, f.reserved);
        });
      tick();
    });
  }
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  size_t k = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
  return v[k];
}

// Keeps only address and port; the requests name their paths themselves. The address must be IPv4
// loopback, as the source addresses the sockets are bound to are 127.x ones. out is written only
// on success.
bool parseEndpoint(const std::string& url, const std::string& path, tcp::endpoint& out) {
  if (url.rfind("http://", 0) != 0 || url.find(path) == std::string::npos) return false;
  std::string rest = url.substr(7);
  rest = rest.substr(0, rest.find('/'));
  size_t colon = rest.rfind(':');
  if (colon == std::string::npos) return false;
  beast::error_code ec;
  auto address = asio::ip::make_address(rest.substr(0, colon), ec);
  int port = 0;
  auto [p, pe] = std::from_chars(rest.data() + colon + 1, rest.data() + rest.size(), port);
  if (ec || !address.is_loopback() || !address.is_v4() || pe != std::errc() || port <= 0 || port > 65535) return false;
  out = tcp::endpoint(address, static_cast<uint16_t>(port));
  return true;
}

// Throws on anything unknown, missing or out of range, and main answers with the usage text and
// exit code 2.
Options parseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
      return argv[++i];
    };
    auto number = [&](double lo, double hi) {
      double v = std::stod(value());
      // Written as a negated test so that nan, which stod accepts, is rejected too. Callers that
      // need an integer cut off the fraction: 2.7 becomes 2.
      if (!(v >= lo && v <= hi))
        throw std::invalid_argument(a + ": from " + std::to_string(lo) + " to " + std::to_string(hi));
      return v;
    };
    if (a == "--url") {
      tcp::endpoint e;
      if (!parseEndpoint(value(), "/api", e)) throw std::invalid_argument("--url: http://127.x.x.x:PORT/api only");
      o.servers.push_back(e);
    } else if (a == "--metrics-url") {
      tcp::endpoint e;
      if (!parseEndpoint(value(), "/metrics", e))
        throw std::invalid_argument("--metrics-url: http://127.x.x.x:PORT/metrics only");
      o.metrics.push_back(e);
    } else if (a == "--rooms") {
      o.rooms = static_cast<int>(number(1, 200));
    } else if (a == "--warmup") {
      o.warmupSeconds = number(1, 120);
    } else if (a == "--attack") {
      o.attackSeconds = number(1, 3600);
    } else if (a == "--expiry") {
      o.expiryMs = static_cast<int64_t>(number(100, 600000));
    } else if (a == "--attackers") {
      o.attackers = static_cast<int>(number(1, 250));
    } else if (a == "--member-sources") {
      o.memberSources = static_cast<int>(number(1, 250));
    } else if (a == "--in-flight") {
      o.inFlight = static_cast<int>(number(1, 64));
    } else if (a == "--idle") {
      o.idle = static_cast<int>(number(0, 5000));
    } else if (a == "--slow") {
      o.slow = static_cast<int>(number(0, 5000));
    } else if (a == "--create-limit") {
      o.createLimit = static_cast<int>(number(0, 1e6));
    } else if (a == "--pid") {
      o.pids.push_back(static_cast<int>(number(1, 1e9)));
    } else if (a == "--rss-limit-mb") {
      o.rssLimitMb = number(0, 1e6);
    } else if (a == "--budget-mb") {
      o.budgetMb = number(0, 1e6);
    } else if (a == "--p99-limit-ms") {
      o.p99LimitMs = number(0, 1e6);
    } else if (a == "--failover") {
      o.failover = true;
    } else {
      throw std::invalid_argument("unknown option " + a);
    }
  }
  if (o.servers.empty()) throw std::invalid_argument("--url is required");
  if (o.metrics.size() != o.servers.size()) throw std::invalid_argument("one --metrics-url for each --url");
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  // Answers of up to 330 KB would each be a fresh mapping, zeroed page by
  // page; in a virtual machine those faults starved the members' thread.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  Options o;
  try {
    o = parseOptions(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qelt-room-soak: %s\n%s", e.what(), kUsage);
    return 2;
  }
  std::vector<std::string> failures;
  // Prints and records a result but does not stop the run, so one failed check does not hide the
  // later ones.
  auto check = [&](bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    if (!ok) failures.push_back(what);
  };

  // Resident memory of the watched processes, sampled until the end.
  std::vector<double> peak(o.pids.size(), 0);
  std::mutex peakMutex;
  std::atomic<bool> sampling{true};
  // A thread of its own, because the main thread is busy with the members. main reads the peaks
  // only after joining it.
  std::thread sampler([&] {
    while (sampling) {
      {
        std::lock_guard lock(peakMutex);
        for (size_t i = 0; i < o.pids.size(); ++i) peak[i] = std::max(peak[i], rssMb(o.pids[i]));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });

  Members members(o);
  auto runFor = [&](double seconds) {
    // A context that has stopped returns from run_for at once until it is restarted, and this one
    // is run several times.
    members.ioc.restart();
    members.ioc.run_for(std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000)));
  };
  runFor(o.warmupSeconds);
  check(members.joined == o.rooms * 5, "members in their rooms after the warm-up: " + std::to_string(members.joined) +
                                           " of " + std::to_string(o.rooms * 5));
  // The baseline: read with the members in and before the first attacker request, then compared
  // with the figures during the attack and after expiry.
  std::vector<Figures> before;
  for (const tcp::endpoint& e : o.metrics) before.push_back(metrics(members.ioc, e));
  members.latencies.clear();

  auto attack = std::make_unique<Attackers>(o);
  // Runs here, on the main thread, which is sound only because the attack thread starts
  // afterwards.
  attack->start();
  int64_t attackFrom = wallMs();
  std::thread attackThread([&] { attack->ioc.run(); });
  auto peaks = std::make_unique<Peaks>(members.ioc, o);
  // The main thread serves the members and the peak readings while the other thread attacks.
  runFor(o.attackSeconds);
  peaks->on = false;
  peaks->timer.cancel();
  std::vector<Figures> during = peaks->most;
  attack->stop();
  // The join has to come before the copy below, as until then the attack thread may still be
  // writing its maps.
  attackThread.join();
  int64_t attackTo = wallMs();
  AttackResults attackers{attack->tally, attack->roomsPerWindow};
  attack.reset();  // the pending handlers go, and with them the held connections

  // Attacker rooms end one member time-out after their creation; the memory
  // store notices within its 2 s sweep.
  runFor(static_cast<double>(o.expiryMs + 3000) / 1000.0);
  // Read after the time-out plus 3 s, 18 s with the default, while the members still sync, so
  // their own rooms must still be there.
  std::vector<Figures> after;
  for (const tcp::endpoint& e : o.metrics) after.push_back(metrics(members.ioc, e));
  // Before leaveAll, since that would empty the very rooms being checked.
  int wrongRooms = members.checkRooms();
  std::vector<double> latencies = members.latencies;
  members.leaveAll();
  // Time for the leave requests to be sent and answered, as nothing on this context moves unless
  // it is run.
  runFor(2);
  // Ended only here, so the peaks cover the warm-up, the attack and the expiry.
  sampling = false;
  sampler.join();

  std::printf("== %d members in %d rooms on %zu instance(s); %d attacker addresses, %.0f s attack\n", o.rooms * 5,
              o.rooms, o.servers.size(), o.attackers, static_cast<double>(attackTo - attackFrom) / 1000);
  double p50 = percentile(latencies, 0.5), p99 = percentile(latencies, 0.99);
  double max = latencies.empty() ? 0 : *std::max_element(latencies.begin(), latencies.end());
  std::printf("members: %zu requests during and after the attack, latency ms p50 %.2f p99 %.2f max %.2f\n",
              latencies.size(), p50, p99, max);
  uint64_t attacks = 0;
  for (const auto& [what, n] : attackers.tally) attacks += n;
  std::printf("attackers: %llu answers (%.0f/s)\n", static_cast<unsigned long long>(attacks),
              static_cast<double>(attacks) * 1000 / static_cast<double>(std::max<int64_t>(1, attackTo - attackFrom)));
  for (const auto& [what, n] : attackers.tally)
    std::printf("  %-48s %llu\n", what.c_str(), static_cast<unsigned long long>(n));
  for (size_t i = 0; i < o.servers.size(); ++i)
    std::printf(
        "instance %zu: rooms/bytes/reserved after warm-up %lld/%lld/%lld, most during the attack %lld/%lld/%lld, after "
        "expiry %lld/%lld/%lld\n",
        i, static_cast<long long>(before[i].rooms), static_cast<long long>(before[i].bytes),
        static_cast<long long>(before[i].reserved), static_cast<long long>(during[i].rooms),
        static_cast<long long>(during[i].bytes), static_cast<long long>(during[i].reserved),
        static_cast<long long>(after[i].rooms), static_cast<long long>(after[i].bytes),
        static_cast<long long>(after[i].reserved));
  for (size_t i = 0; i < o.pids.size(); ++i) std::printf("peak RSS of pid %d: %.1f MB\n", o.pids[i], peak[i]);

  if (o.failover) {
    std::printf(
        "members' answers 503 during the failover: %d, the first at %lld ms, the last at %lld ms "
        "(wall clock)\n",
        members.unavailable, static_cast<long long>(members.firstUnavailableMs),
        static_cast<long long>(members.lastUnavailableMs));
    // Requires at least one 503: with none the failover did not touch the members, and the run
    // would prove nothing about it.
    check(members.unavailable > 0, "members met the failover (answers 503)");
  }
  for (const auto& [what, n] : members.problems) check(false, "member problem, " + std::to_string(n) + " x: " + what);
  check(wrongRooms == 0, "members seeing exactly their room with every teammate's update: " +
                             std::to_string(o.rooms * 5 - wrongRooms) + " of " + std::to_string(o.rooms * 5));
  if (o.p99LimitMs > 0)
    check(p99 < o.p99LimitMs, "members' p99 " + std::to_string(p99) + " ms under " + std::to_string(o.p99LimitMs));
  int most = 0;
  // Each key is one address in one minute, so this is the worst single pair, not a total over the
  // attack.
  for (const auto& [key, n] : attackers.roomsPerWindow) most = std::max(most, n);
  if (o.createLimit > 0)
    check(most <= o.createLimit, "most rooms one attacker address got in one minute: " + std::to_string(most) +
                                     " (limit " + std::to_string(o.createLimit) + ")");
  // Looking up a label that never occurred yields 0, so this also fails when no such request was
  // answered in the expected way.
  check(attackers.tally["malformed body: status 1"] > 0 && attackers.tally["oversized body: HTTP 413"] > 0,
        "malformed bodies answered with status 1 and oversized ones with 413");
  for (size_t i = 0; i < o.servers.size(); ++i) {
    // The attack must have left a visible mark on each instance; otherwise the checks below would
    // pass without having tested anything.
    check(during[i].rooms > before[i].rooms,
          "instance " + std::to_string(i) + " held attacker rooms during the attack");
    if (o.budgetMb > 0)
      check(during[i].bytes <= during[i].reserved && during[i].reserved <= static_cast<int64_t>(o.budgetMb * 1048576),
            "instance " + std::to_string(i) + " room bytes within what is reserved, and that within the budget");
    // Every instance has to report all of the members' rooms, not a share of them, though each
    // serves only some of the members.
    check(after[i].rooms == o.rooms && after[i].bytes == before[i].bytes,
          "instance " + std::to_string(i) + " back to the members' rooms and bytes once the attackers' expired");
  }
  // The test for a peak above 0 makes a process whose memory could never be read fail instead of
  // passing unnoticed.
  if (o.rssLimitMb > 0)
    for (size_t i = 0; i < o.pids.size(); ++i)
      check(peak[i] > 0 && peak[i] < o.rssLimitMb, "peak RSS of pid " + std::to_string(o.pids[i]) + " under " +
                                                       std::to_string(static_cast<int>(o.rssLimitMb)) + " MB");
  std::printf("%s\n", failures.empty() ? "soak passed" : "soak FAILED");
  return failures.empty() ? 0 : 1;
}
