// qelt-room-load: simulates room members against a room service on this
// machine and reports throughput, latency and the CPU the service used.
//
// Each member behaves like the room worker: one create (the first member of
// each room of five) or join with an update of eight 64 x 64 cells, then a
// sync without update 750 ms after each answer, every request on a new
// connection (and a full TLS handshake on https). Requests that start in the
// measured window count; warm-up and the final leaves do not. Only loopback
// addresses are accepted, and the run ends by itself.
#include <sys/resource.h>
#include <unistd.h>

// clang-format off
// Before Asio: Boost 1.74 uses std::exchange without including it.
#include <utility>
// clang-format on

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "room/protocol.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// The argument loop in main fills this in and checks the ranges once at the end, so code reading
// run.o may rely on 1 to 20000 members, an interval of at least 10 ms and 1 to 200 sources.
struct Options {
  std::string host = "127.0.0.1";
  uint16_t port = 8080;
  bool tls = false;
  std::string path = "/api";
  std::string caFile;
  int members = 2000;
  double warmupSeconds = 10;
  double durationSeconds = 30;
  int intervalMs = 750;
  std::vector<int> pids;  // processes whose CPU is reported (the server, Redis)
  int sources = 8;        // loopback source addresses 127.0.0.1.. to spread ephemeral ports
  bool resume = true;     // TLS session resumption, as the Windows client's SChannel cache does
};

const char kUsage[] =
    "usage: qelt-room-load --url http(s)://127.0.0.1:PORT/api [options]\n"
    "  --members N       simulated members, five to a room (default 2000)\n"
    "  --warmup S        seconds before measuring; rooms open during the first half (default 10)\n"
    "  --duration S      seconds measured (default 30)\n"
    "  --interval MS     pause between an answer and the next sync (default 750)\n"
    "  --ca FILE         CA certificate for https\n"
    "  --pid PID         report this process's CPU use (repeatable: server, redis-server)\n"
    "  --sources N       loopback source addresses to spread connections over (default 8)\n"
    "  --no-resume       full TLS handshake on every request (default: resume the member's session)\n";

bool parseUrl(const std::string& url, Options& o) {
  std::string rest;
  if (url.rfind("http://", 0) == 0) {
    rest = url.substr(7);
  } else if (url.rfind("https://", 0) == 0) {
    rest = url.substr(8);
    o.tls = true;
  } else {
    return false;
  }
  size_t slash = rest.find('/');
  o.path = slash == std::string::npos ? "/" : rest.substr(slash);
  rest = rest.substr(0, slash);
  size_t colon = rest.rfind(':');
  if (colon == std::string::npos) return false;
  o.host = rest.substr(0, colon);
  int port = 0;
  // from_chars must consume everything after the colon, so 80x, an empty port and a leading plus
  // sign are all rejected.
  auto [p, ec] = std::from_chars(rest.data() + colon + 1, rest.data() + rest.size(), port);
  if (ec != std::errc() || p != rest.data() + rest.size() || port <= 0 || port > 65535) return false;
  o.port = static_cast<uint16_t>(port);
  return true;
}

// User plus system time of another process, from its stat file in /proc, or -1 when that cannot be
// read. The figure counts from the process's start, so main takes one reading at each end of the
// window and uses the difference.
double cpuSeconds(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The process name stands in parentheses and may itself hold spaces or parentheses, so fields
  // are counted from the last closing one. Two characters further on is field 3, which is why the
  // loop below starts at 3.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    // Fields 14 and 15 are user and system time in clock ticks; at 100 ticks a second, 250 ticks
    // make 2.5 s.
    if (i == 14) utime = std::stoull(f);
    if (i == 15) stime = std::stoull(f);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double ownCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Builds the update a member sends with its create or join. The identity fields follow from the
// member's index alone; the pixel noise comes from the run's shared generator, so a retried join
// carries different pixels.
qelt::MemberUpdate realisticUpdate(int member, std::mt19937& rng) {
  qelt::MemberUpdate u;
  u.userId = 100000 + static_cast<uint64_t>(member);
  u.slotId = member % 10;
  u.teamId = member % 2;
  u.colorIndex = member % 10;
  u.gameKey = "C:\\11Game\\logs\\session" + std::to_string(member / 5) + "|20240101120000";
  u.roster = "100001,100002,100003,100004,100005,100006,100007,100008,100009,100010,";
  u.playerName = "模拟玩家" + std::to_string(member);
  u.flags = qelt::kFlagReroll | qelt::kFlagSkin | qelt::kFlagCandidates;
  u.focusCell = -1;
  for (uint32_t cell = 0; cell < 8; ++cell) {
    // A portrait-like picture: smooth gradients with some noise.
    std::string px(qelt::kCellPixelBytes, '\0');
    // Two bytes for each of 4096 pixels, low byte first: the last index written is 8191, so
    // kCellPixelBytes must be at least 8192.
    for (size_t i = 0; i < 64 * 64; ++i) {
      uint32_t x = i % 64, y = i / 64;
      // The masks let the gradients wrap instead of spilling into the next channel: at x = 63 in
      // cell 7 red is 252 + 140 = 392, kept as 136. Blue is pure noise from 0 to 63.
      uint32_t argb = (((x * 4 + cell * 20) & 0xFF) << 16) | (((y * 4 + member) & 0xFF) << 8) | (rng() & 0x3F);
      uint16_t v = qelt::packRgb565(argb);
      px[2 * i] = static_cast<char>(v & 0xFF);
      px[2 * i + 1] = static_cast<char>(v >> 8);
    }
    u.cells.push_back({cell, std::move(px)});
  }
  // Taken last, since a hash computed earlier could not reflect the cells and fields filled in
  // above.
  u.contentHash = qelt::contentHash(u);
  return u;
}

// Gives back the reference that SSL_get1_session hands out in Exchange::finish, once the last
// shared_ptr to the session goes.
struct SessionFree {
  void operator()(SSL_SESSION* s) const { SSL_SESSION_free(s); }
};
using TlsSession = std::shared_ptr<SSL_SESSION>;

// One answered request of the measured window. Refused and undecodable answers are sampled too; a
// request without an HTTP 200 answer is not.
struct Sample {
  double ms;
  bool sync;
};

// State shared by the simulation and its requests. One thread runs the io_context, so nothing here
// is locked. Exchange and Simulation hold plain references to it, so it must outlive them.
struct Run {
  Options o;
  asio::io_context ioc{1};
  std::optional<ssl::context> tls;
  tcp::endpoint endpoint;
  std::vector<asio::ip::address> sources;
  Clock::time_point start, measureFrom, measureTo;
  // Set when the measurement is over. A member's timer handler looks at it before each step, so
  // answers that still arrive start no further requests.
  bool stopping = false;
  std::vector<Sample> samples;
  // Counted from the start of the run, like requests, so the resumption line printed at the end
  // includes the warm-up, unlike the samples.
  uint64_t resumed = 0;
  uint64_t failures = 0, refusals = 0, requests = 0, bytesIn = 0, bytesOut = 0;
  std::mt19937 rng{12345};
  size_t nextSource = 0;
  // Holds refusals from the warm-up as well, so its counts can add up to more than refusals, which
  // covers the measured window only.
  std::map<std::string, int> refusalTexts;
};

struct Member {
  int index = 0;
  int room = 0;
  std::string code, token;
  uint64_t revision = 0;
  bool joined = false;
  // Behind a pointer because a steady_timer needs an io_context to be constructed, while the
  // member vector is resized with default-made members.
  std::unique_ptr<asio::steady_timer> timer;
  std::vector<int> followers;  // joiners started once the room exists
  // Empty until the member's first successful https request; each later success replaces it.
  TlsSession session;
};

// One request on its own connection.
template <class Stream>
struct Exchange : std::enable_shared_from_this<Exchange<Stream>> {
  Run& run;
  Stream stream;
  http::request<http::string_body> req;
  http::response<http::string_body> res;
  http::response_parser<http::string_body> parser;
  beast::flat_buffer buffer;
  Clock::time_point began;
  TlsSession* session = nullptr;  // the member's, reused and refreshed
  // Called once, from finish, whichever step the request ended in. The body is empty unless ok is
  // true.
  std::function<void(bool ok, std::string body, double ms)> done;

  template <class... Args>
  Exchange(Run& r, Args&&... args) : run(r), stream(std::forward<Args>(args)...) {
    // An answer of more than 1 MiB ends the read with an error and so counts as a failed request.
    parser.body_limit(1 << 20);
  }

  // Runs connect, handshake on TLS streams, write and read as a chain of handlers. Each handler
  // holds a shared_ptr to this object, which is all that keeps it alive once post has returned, so
  // it must be created with make_shared.
  void go() {
    // The clock starts before the socket is opened, so the latency includes connecting and the TLS
    // handshake.
    began = Clock::now();
    auto& sock = beast::get_lowest_layer(stream);
    // One deadline for the whole exchange: it is not renewed between steps, so connect, handshake,
    // write and read share these 10 s.
    sock.expires_after(std::chrono::seconds(10));
    beast::error_code ec;
    // Opened by hand rather than by async_connect, because the options and the bind below need an
    // open socket.
    sock.socket().open(run.endpoint.protocol(), ec);
    // Room lists reach 330 KB; a window that closes on them stalls the
    // connection in zero-window probing for seconds on loopback.
    sock.socket().set_option(asio::socket_base::receive_buffer_size(1 << 20), ec);
    // Empty for an IPv6 target, in which case the system chooses the source address. Otherwise
    // requests take the addresses in turn, with port 0 leaving the port to the system.
    if (!run.sources.empty()) {
      sock.socket().set_option(asio::socket_base::reuse_address(true), ec);
      sock.socket().bind(tcp::endpoint(run.sources[run.nextSource++ % run.sources.size()], 0), ec);
    }
    sock.async_connect(run.endpoint, [self = this->shared_from_this()](beast::error_code ec) {
      if (ec) return self->finish(false);
      // The handshake's last flight and the request are small writes in a
      // row; Nagle would hold the second for the server's delayed ACK.
      beast::get_lowest_layer(self->stream).socket().set_option(tcp::no_delay(true), ec);
      if constexpr (!std::is_same_v<Stream, beast::tcp_stream>) {
        // The session has to be offered before the handshake starts. A member's first request has
        // none and makes a full handshake.
        if (self->session && *self->session) SSL_set_session(self->stream.native_handle(), self->session->get());
        self->stream.async_handshake(ssl::stream_base::client, [self](beast::error_code ec) {
          if (ec) return self->finish(false);
          self->send();
        });
      } else {
        self->send();
      }
    });
  }

  void send() {
    http::async_write(stream, req, [self = this->shared_from_this()](beast::error_code ec, size_t n) {
      if (ec) return self->finish(false);
      self->run.bytesOut += n;
      http::async_read(self->stream, self->buffer, self->parser, [self](beast::error_code ec, size_t n) {
        self->run.bytesIn += n;
        // Only a complete answer with status 200 is a success; a 503, for example, ends up with
        // the failures.
        self->finish(!ec && self->parser.get().result() == http::status::ok);
      });
    });
  }

  void finish(bool ok) {
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
    if constexpr (!std::is_same_v<Stream, beast::tcp_stream>) {
      if (ok && SSL_session_reused(stream.native_handle())) ++run.resumed;
      // Fetched only now, after the answer was read, because TLS 1.3 servers send their session
      // tickets after the handshake. The call returns a reference of our own; when it returns null
      // the older session is kept.
      if (ok && session)
        if (SSL_SESSION* s = SSL_get1_session(stream.native_handle())) session->reset(s, SessionFree{});
      // Closing without close_notify would mark the session unusable; the
      // answer is complete, so the close is a clean one.
      SSL_set_shutdown(stream.native_handle(), SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
    }
    beast::error_code ignored;
    beast::get_lowest_layer(stream).socket().close(ignored);
    // Comes last, with the socket already closed: the callback may schedule the member's next
    // request.
    done(ok, ok ? parser.get().body() : std::string(), ms);
  }
};

// Starts one request and returns at once; the result arrives through done. The session pointer
// must stay valid until then, which holds for members because their vector is never resized.
void post(Run& run, std::string body, std::function<void(bool, std::string, double)> done,
          TlsSession* session = nullptr) {
  // Generic because the two stream types give two Exchange types. It captures body and done by
  // reference and moves them out, so it may run only once for each call and not after post
  // returns.
  auto setup = [&](auto& ex) {
    ex->req.method(http::verb::post);
    ex->req.target(run.o.path);
    ex->req.version(11);
    ex->req.set(http::field::host, run.o.host);
    ex->req.set(http::field::user_agent, "QELT-SWAP/0.4.1");
    ex->req.set(http::field::content_type, "application/octet-stream");
    ex->req.keep_alive(false);
    ex->req.body() = std::move(body);
    // Sets Content-Length from the body, so it must follow the line that assigns it.
    ex->req.prepare_payload();
    ex->done = std::move(done);
    // With --no-resume the exchange gets no session pointer, so it neither offers a session nor
    // stores one.
    ex->session = run.o.resume ? session : nullptr;
    ex->go();
  };
  ++run.requests;
  if (run.tls) {
    auto ex = std::make_shared<Exchange<beast::ssl_stream<beast::tcp_stream>>>(run, run.ioc, *run.tls);
    setup(ex);
  } else {
    auto ex = std::make_shared<Exchange<beast::tcp_stream>>(run, run.ioc);
    setup(ex);
  }
}

class Simulation {
 public:
  explicit Simulation(Run& run) : run_(run) {
    // Rounded up, so no room gets more than five: 2000 members make 400 rooms, and 12 make 3 rooms
    // of four. Members 0 to rooms - 1 create the rooms, and member i belongs to room i % rooms.
    int rooms = (run.o.members + 4) / 5;
    // The only resize. Timer and answer handlers keep references to the elements, which another
    // one would leave dangling.
    members_.resize(static_cast<size_t>(run.o.members));
    for (int i = 0; i < run.o.members; ++i) {
      Member& m = members_[static_cast<size_t>(i)];
      m.index = i;
      m.room = i % rooms;
      m.timer = std::make_unique<asio::steady_timer>(run.ioc);
      // Joiners get no timer start here: they need the room's code, which exists only after their
      // creator's answer.
      if (i >= rooms) members_[static_cast<size_t>(m.room)].followers.push_back(i);
    }
    // Rooms open over the first half of the warm-up, as players would over
    // minutes, rather than all in one instant.
    int ramp = std::max(run.o.intervalMs, static_cast<int>(run.o.warmupSeconds * 500));
    // Half the warm-up in milliseconds, 10 s giving 0 to 5000, but at least one interval, so even
    // a warm-up of 0 does not open all rooms at once.
    std::uniform_int_distribution<int> spread(0, ramp);
    for (int i = 0; i < rooms; ++i) schedule(members_[static_cast<size_t>(i)], spread(run.rng));
  }

  // Call this with run.stopping already set; otherwise a sync still in flight would schedule its
  // member again after the leave. Members without a token never got in and have nothing to leave.
  void leaveAll() {
    for (Member& m : members_) {
      m.timer->cancel();
      if (m.token.empty()) continue;
      ++pendingLeaves_;
      post(run_, qelt::encodeRoomRequest(qelt::RoomOp::Leave, m.code, m.token, m.revision, nullptr, qelt::emptyHint()),
           [this](bool, std::string, double) { --pendingLeaves_; });
    }
  }
  int pendingLeaves() const { return pendingLeaves_; }
  int joined() const { return joined_; }

 private:
  // Each member has one timer, and setting its expiry cancels a wait still pending, so a member
  // never has two steps queued.
  void schedule(Member& m, int delayMs) {
    m.timer->expires_after(std::chrono::milliseconds(delayMs));
    m.timer->async_wait([this, &m](beast::error_code ec) {
      if (!ec && !run_.stopping) step(m);
    });
  }

  // Sends a create or join until one has succeeded and syncs from then on. The answer handler
  // schedules the next step in every outcome, so a failed or refused join is simply tried again
  // after the interval.
  void step(Member& m) {
    std::string body;
    bool first = !m.joined;
    if (first) {
      qelt::MemberUpdate u = realisticUpdate(m.index, run_.rng);
      bool creator = m.index == m.room;
      body = qelt::encodeRoomRequest(creator ? qelt::RoomOp::Create : qelt::RoomOp::Join,
                                     creator ? "" : members_[static_cast<size_t>(m.room)].code, "", 0, &u,
                                     qelt::emptyHint());
    } else {
      body = qelt::encodeRoomRequest(qelt::RoomOp::Sync, m.code, m.token, m.revision, nullptr, qelt::emptyHint());
    }
    Clock::time_point began = Clock::now();
    post(
        run_, std::move(body),
        [this, &m, first, began](bool ok, std::string response, double ms) {
          // Decided by when the request started, so one begun just before measureTo still counts
          // if its answer comes in later.
          bool counted = began >= run_.measureFrom && began < run_.measureTo;
          if (!ok) {
            if (counted) ++run_.failures;
            return schedule(m, run_.o.intervalMs);
          }
          try {
            qelt::RoomResponse r = qelt::decodeRoomResponse(response);
            if (r.status != 0) {
              if (counted) ++run_.refusals;
              ++run_.refusalTexts[r.message];
            } else {
              m.code = r.roomCode;
              m.token = r.token;
              m.revision = r.revision;
              if (first) {
                m.joined = true;
                ++joined_;
                std::uniform_int_distribution<int> spread(0, run_.o.intervalMs);
                // The creator's code is stored by now, so the joiners can use it; they follow
                // spread over one interval.
                for (int f : m.followers) schedule(members_[static_cast<size_t>(f)], spread(run_.rng));
              }
            }
          } catch (const qelt::RoomError&) {
            if (counted) ++run_.failures;
          }
          if (counted) run_.samples.push_back({ms, !first});
          schedule(m, run_.o.intervalMs);
        },
        &m.session);
  }

  Run& run_;
  std::vector<Member> members_;
  int pendingLeaves_ = 0;
  int joined_ = 0;
};

// Picks the value at the nearest rank: for five values p50 gives 0.5 x 4 + 0.5 = 2.5, so index 2.
// It reorders v, which does no harm to later calls, as they do not depend on its order.
double percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  size_t k = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
  return v[k];
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  bool haveUrl = false;
  try {
    for (int i = 1; i < argc; ++i) {
      std::string a = argv[i];
      // Advances i past the value, so the loop goes on with the next option. The exceptions thrown
      // here and by stoi or stod all end in the usage text and exit code 2.
      auto value = [&]() -> std::string {
        if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
        return argv[++i];
      };
      if (a == "--url") {
        if (!parseUrl(value(), o)) throw std::invalid_argument("bad --url");
        haveUrl = true;
      } else if (a == "--members") {
        o.members = std::stoi(value());
      } else if (a == "--warmup") {
        o.warmupSeconds = std::stod(value());
      } else if (a == "--duration") {
        o.durationSeconds = std::stod(value());
      } else if (a == "--interval") {
        o.intervalMs = std::stoi(value());
      } else if (a == "--ca") {
        o.caFile = value();
      } else if (a == "--pid") {
        o.pids.push_back(std::stoi(value()));
      } else if (a == "--no-resume") {
        o.resume = false;
      } else if (a == "--sources") {
        o.sources = std::stoi(value());
      } else {
        throw std::invalid_argument("unknown option " + a);
      }
    }
    if (!haveUrl) throw std::invalid_argument("--url is required");
    if (o.members < 1 || o.members > 20000) throw std::invalid_argument("--members: 1 to 20000");
    if (o.durationSeconds <= 0 || o.durationSeconds > 600 || o.warmupSeconds < 0 || o.warmupSeconds > 120)
      throw std::invalid_argument("--duration: up to 600 s, --warmup: up to 120 s");
    if (o.intervalMs < 10 || o.sources < 1 || o.sources > 200)
      throw std::invalid_argument("bad --interval or --sources");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qelt-room-load: %s\n%s", e.what(), kUsage);
    return 2;
  }

  Run run;
  run.o = o;
  beast::error_code ec;
  // make_address parses numeric addresses and resolves no names, so localhost is translated by
  // hand and any other name is turned down below.
  asio::ip::address address =
      o.host == "localhost" ? asio::ip::make_address("127.0.0.1") : asio::ip::make_address(o.host, ec);
  if (ec || !address.is_loopback()) {
    std::fprintf(stderr, "qelt-room-load: only loopback addresses are allowed\n");
    return 2;
  }
  run.endpoint = tcp::endpoint(address, o.port);
  if (address.is_v4())
    for (int i = 1; i <= o.sources; ++i)
      run.sources.push_back(asio::ip::make_address_v4(0x7F000000u + static_cast<uint32_t>(i)));
  if (o.tls) {
    run.tls.emplace(ssl::context::tls_client);
    run.tls->set_verify_mode(ssl::verify_peer);
    if (!o.caFile.empty()) run.tls->load_verify_file(o.caFile);
  }

  std::vector<double> cpuStart(o.pids.size());
  double ownStart = 0;
  run.start = Clock::now();
  run.measureFrom = run.start + std::chrono::milliseconds(static_cast<int64_t>(o.warmupSeconds * 1000));
  run.measureTo = run.measureFrom + std::chrono::milliseconds(static_cast<int64_t>(o.durationSeconds * 1000));
  Simulation sim(run);

  asio::steady_timer phase(run.ioc);
  Clock::time_point measuredAt;
  phase.expires_at(run.measureFrom);
  // Takes the CPU baselines when the warm-up ends, then arms the same timer for the end of the
  // window.
  phase.async_wait([&](beast::error_code) {
    for (size_t i = 0; i < o.pids.size(); ++i) cpuStart[i] = cpuSeconds(o.pids[i]);
    ownStart = ownCpuSeconds();
    measuredAt = Clock::now();
    int joinedAtStart = sim.joined();
    phase.expires_at(run.measureTo);
    // joinedAtStart is copied because the outer handler has returned by the time this runs;
    // everything else captured is a local of main, which is still inside run_for.
    phase.async_wait([&, joinedAtStart](beast::error_code) {
      // The time that really passed, used for all rates, since a busy loop can run either timer
      // handler late.
      double wall = std::chrono::duration<double>(Clock::now() - measuredAt).count();
      std::vector<double> all, syncs;
      for (const Sample& s : run.samples) {
        all.push_back(s.ms);
        if (s.sync) syncs.push_back(s.ms);
      }
      std::printf("members %d in %d rooms, %s%s, interval %d ms, measured %.1f s after %.1f s warm-up\n", o.members,
                  (o.members + 4) / 5, o.tls ? "https" : "http",
                  o.tls ? (o.resume ? " (sessions resumed)" : " (full handshakes)") : "", o.intervalMs, wall,
                  o.warmupSeconds);
      std::printf("members in their rooms when measuring began: %d of %d\n", joinedAtStart, o.members);
      std::printf("requests/s %.0f (completed %zu, failed %llu, refused %llu)\n",
                  static_cast<double>(all.size()) / wall, all.size(), static_cast<unsigned long long>(run.failures),
                  static_cast<unsigned long long>(run.refusals));
      std::printf("latency ms: p50 %.2f  p90 %.2f  p99 %.2f  max %.2f  (syncs only: p50 %.2f p99 %.2f)\n",
                  percentile(all, 0.5), percentile(all, 0.9), percentile(all, 0.99),
                  all.empty() ? 0 : *std::max_element(all.begin(), all.end()), percentile(syncs, 0.5),
                  percentile(syncs, 0.99));
      if (o.tls)
        std::printf("TLS sessions resumed: %llu of %llu requests\n", static_cast<unsigned long long>(run.resumed),
                    static_cast<unsigned long long>(run.requests));
      for (const auto& [text, n] : run.refusalTexts) std::printf("refused %d times: %s\n", n, text.c_str());
      for (size_t i = 0; i < o.pids.size(); ++i)
        std::printf("cpu of pid %d: %.1f%% of one core\n", o.pids[i],
                    100 * (cpuSeconds(o.pids[i]) - cpuStart[i]) / wall);
      std::printf("cpu of the load generator: %.1f%% of one core\n", 100 * (ownCpuSeconds() - ownStart) / wall);
      std::fflush(stdout);
      run.stopping = true;
      sim.leaveAll();
      // Leaves get a few seconds, then the run ends whatever happened.
      phase.expires_after(std::chrono::seconds(5));
      phase.async_wait([&](beast::error_code) { run.ioc.stop(); });
    });
  });
  // A backstop: with the defaults it allows 60 s, while the stop above normally comes after about
  // 45 s.
  run.ioc.run_for(std::chrono::milliseconds(static_cast<int64_t>((o.warmupSeconds + o.durationSeconds + 20) * 1000)));
  // Refusals are reported but leave the exit code at 0; only failures in the measured window make
  // it 1.
  return run.failures == 0 ? 0 : 1;
}
