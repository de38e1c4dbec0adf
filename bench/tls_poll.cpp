// bench_tls_poll: a closed-loop HTTPS client for bench/tls_vs_nginx. Each of
// N slots opens a connection, sends one request with `Connection: close`,
// reads the answer and starts over, as a room member polls; with --resume a
// slot offers the session of its previous connection, as the Windows
// client's TLS stack does within one process. Plain OpenSSL on non-blocking
// sockets and one epoll loop, so that the client costs less than the servers
// it measures. Loopback only; the certificate is not checked (this measures
// the server's work, not trust).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "room/protocol.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Runs a fixed number of HTTPS connections against a loopback server for a set time and prints the
// request rate, failures, resumed sessions and its own CPU use. The send mode decides the
// preparation: Sync first creates real rooms over blocking exchanges, while the other two build
// one fixed request. Each slot then moves through connect, handshake, write and read, driven by
// epoll readiness, and starts again when its answer is whole. Counting begins after a warm-up, so
// setup and the first connections stay out of the figures.
enum class Send { Get, Sync, SyncCopy };

struct Options {
  uint16_t port = 0;
  std::string path = "/";
  Send send = Send::Get;
  int connections = 50;
  double seconds = 10;
  bool resume = false;
  // The upper bound only; main sets the lower bound to TLS 1.2, so --tls1.2 leaves exactly that
  // version.
  int maxVersion = TLS1_3_VERSION;
};

const char kUsage[] =
    "usage: bench_tls_poll --url https://127.0.0.1:PORT/PATH [options]\n"
    "  --send get|sync|sync-copy  GET PATH (default); a room member's Sync (rooms of five are made first);\n"
    "                             the same POST with a made-up member (for a server without rooms)\n"
    "  --connections N            connections open at once (default 50)\n"
    "  --seconds S                measured time (default 10)\n"
    "  --resume                   offer the session of the slot's previous connection\n"
    "  --tls1.2                   TLS 1.2 at most (default: 1.3)\n"
    "Prints \"measuring\" when the measured time begins, then: rate R completed N failed F resumed M client_cpu C\n";

// Throws on bad input, including what stoi and stod throw for text that is no number; main catches
// it, prints the usage and exits with 2.
Options parseOptions(int argc, char** argv) {
  Options o;
  bool haveUrl = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument and moves i past it, so the loop doesn't read the value as an
    // option.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
      return argv[++i];
    };
    if (a == "--url") {
      std::string url = value();
      const std::string prefix = "https://127.0.0.1:";
      if (url.rfind(prefix, 0) != 0) throw std::invalid_argument("--url: https://127.0.0.1:PORT/PATH only");
      std::string rest = url.substr(prefix.size());
      size_t slash = rest.find('/');
      if (slash != std::string::npos) o.path = rest.substr(slash);
      std::string port = rest.substr(0, slash);
      auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), o.port);
      // The whole text must be a number that fits 16 bits: "80x" stops before the end and "70000"
      // is out of range.
      if (ec != std::errc() || p != port.data() + port.size() || o.port == 0)
        throw std::invalid_argument("--url: bad port");
      haveUrl = true;
    } else if (a == "--send") {
      std::string s = value();
      if (s == "get")
        o.send = Send::Get;
      else if (s == "sync")
        o.send = Send::Sync;
      else if (s == "sync-copy")
        o.send = Send::SyncCopy;
      else
        throw std::invalid_argument("--send: get, sync or sync-copy");
    } else if (a == "--connections") {
      o.connections = std::stoi(value());
    } else if (a == "--seconds") {
      o.seconds = std::stod(value());
    } else if (a == "--resume") {
      o.resume = true;
    } else if (a == "--tls1.2") {
      o.maxVersion = TLS1_2_VERSION;
    } else {
      throw std::invalid_argument("unknown option " + a);
    }
  }
  if (!haveUrl) throw std::invalid_argument("--url is required");
  if (o.connections < 1 || o.connections > 5000) throw std::invalid_argument("--connections: 1 to 5000");
  // Written as !(x > 0) so that NaN, which stod accepts, is refused too; NaN <= 0 would be false.
  if (!(o.seconds > 0) || o.seconds > 600) throw std::invalid_argument("--seconds: up to 600");
  return o;
}

std::string request(const Options& o, const std::string& body) {
  if (o.send == Send::Get) return "GET " + o.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  return "POST " + o.path +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: QELT-SWAP\r\nContent-Type: application/octet-stream\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// Status code and body once `in` holds a whole answer; status 0 while not.
std::pair<int, std::string_view> parseAnswer(const std::string& in) {
  size_t end = in.find("\r\n\r\n");
  // Twelve characters are the length of "HTTP/1.1 200"; the status code is read from offset 9.
  if (end == std::string::npos || in.size() < 12) return {0, {}};
  int status = std::atoi(in.c_str() + 9);
  size_t length = 0;
  for (size_t at = 0; at < end;) {
    size_t next = in.find("\r\n", at);
    if (next == std::string::npos || next > end) break;
    // The name with its colon is 15 characters. strtoul skips the space after it and stops at the
    // line's end.
    if (next - at > 15 && strncasecmp(in.c_str() + at, "content-length:", 15) == 0)
      length = std::strtoul(in.c_str() + at + 15, nullptr, 10);
    at = next + 2;
  }
  // Without a Content-Length header the length stays 0, and the answer counts as whole once its
  // headers have ended.
  if (in.size() < end + 4 + length) return {0, {}};
  // The body is a view into `in`, valid only until that string is changed or destroyed.
  return {status, std::string_view(in).substr(end + 4, length)};
}

int connectTo(uint16_t port, bool blocking) {
  int fd = socket(AF_INET, SOCK_STREAM | (blocking ? 0 : SOCK_NONBLOCK), 0);
  if (fd < 0) return -1;
  int one = 1;
  // The handshake's last flight and the request are small writes in a row.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  // A non-blocking connect normally reports EINPROGRESS; whether it succeeded is found out later,
  // in step, through SO_ERROR.
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
    close(fd);
    return -1;
  }
  return fd;
}

// One blocking exchange for setting up rooms; the answer's body, or throws.
std::string exchange(SSL_CTX* ctx, const Options& o, const std::string& body) {
  int fd = connectTo(o.port, true);
  if (fd < 0) throw std::runtime_error("cannot connect");
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  std::string in, wire = request(o, body);
  std::pair<int, std::string_view> answer{0, {}};
  if (SSL_connect(ssl) == 1 && SSL_write(ssl, wire.data(), static_cast<int>(wire.size())) > 0) {
    char buf[16384];
    // Reading stops as soon as the answer is whole, so `in` doesn't grow under the view held in
    // answer. A close or an error before that leaves status 0, which throws below.
    for (int n; answer.first == 0 && (n = SSL_read(ssl, buf, sizeof buf)) > 0;) {
      in.append(buf, static_cast<size_t>(n));
      answer = parseAnswer(in);
    }
  }
  SSL_free(ssl);
  close(fd);
  if (answer.first != 200) throw std::runtime_error("setup request failed (HTTP " + std::to_string(answer.first) + ")");
  return std::string(answer.second);
}

// Builds the same update for the same number at each run, as the number seeds the generator.
// Member 7 gets user id 100007, slot 2 and the game key of session1, which it shares with members
// 5 to 9.
qelt::MemberUpdate memberUpdate(int member) {
  std::mt19937 rng(static_cast<unsigned>(member));
  qelt::MemberUpdate u;
  u.userId = 100000 + static_cast<uint64_t>(member);
  u.slotId = member % 5;
  u.teamId = 0;
  u.colorIndex = member % 5;
  u.gameKey = "C:\\11Game\\logs\\session" + std::to_string(member / 5) + "|20240101120000";
  u.playerName = "玩家" + std::to_string(member);
  u.flags = qelt::kFlagReroll | qelt::kFlagSkin | qelt::kFlagCandidates;
  for (uint32_t cell = 0; cell < 8; ++cell) {
    std::string px(qelt::kCellPixelBytes, '\0');
    for (char& c : px) c = static_cast<char>(rng() & 0xFF);
    u.cells.push_back({cell, std::move(px)});
  }
  // Computed last, once the fields and all eight cells are filled in.
  u.contentHash = qelt::contentHash(u);
  return u;
}

struct Member {
  std::string code, token;
  uint64_t revision = 0;
};

// Rooms of five as players make them: a create, then joins, each with eight
// cells; then one sync each, so that every member holds the room's newest
// revision and its polls are answered without the member list.
std::vector<Member> makeMembers(SSL_CTX* ctx, const Options& o) {
  std::vector<Member> members(static_cast<size_t>(o.connections));
  for (size_t i = 0; i < members.size(); ++i) {
    qelt::MemberUpdate u = memberUpdate(static_cast<int>(i));
    bool creator = i % 5 == 0;
    // Members are made in ascending order, so a room's creator already has its code when the
    // others join: member 7 takes it from member 5. With 12 connections the last room holds only
    // two.
    std::string code = creator ? "" : members[i - i % 5].code;
    qelt::RoomResponse r = qelt::decodeRoomResponse(exchange(
        ctx, o,
        qelt::encodeRoomRequest(creator ? qelt::RoomOp::Create : qelt::RoomOp::Join, code, "", 0, &u,
                                qelt::emptyHint())));
    if (r.status != 0) throw std::runtime_error("setup refused: " + r.message);
    members[i] = {r.roomCode, r.token, r.revision};
  }
  // A separate pass, because a later join could make a revision fetched during the first one out
  // of date.
  for (Member& m : members) {
    qelt::RoomResponse r = qelt::decodeRoomResponse(exchange(
        ctx, o, qelt::encodeRoomRequest(qelt::RoomOp::Sync, m.code, m.token, m.revision, nullptr, qelt::emptyHint())));
    m.revision = r.revision;
  }
  return members;
}

// Carries the member's current revision and no update, so it has to be encoded anew whenever that
// revision may have changed.
std::string syncBody(const Member& m) {
  return qelt::encodeRoomRequest(qelt::RoomOp::Sync, m.code, m.token, m.revision, nullptr, qelt::emptyHint());
}

enum class Phase { Connecting, Handshaking, Writing, Reading };

// One connection after another, reusing the same object. epoll holds the slot's address, so slots
// must not move while the loop runs. It owns fd, ssl and its session reference; member points into
// main's vector and is null outside Sync mode.
struct Slot {
  int fd = -1;
  SSL* ssl = nullptr;
  SSL_SESSION* session = nullptr;
  Phase phase = Phase::Connecting;
  std::string out, in;
  Member* member = nullptr;
};

struct Counts {
  uint64_t completed = 0, failed = 0, resumed = 0;
};

struct Loop {
  Loop(const Options& options, SSL_CTX* context) : o(options), ctx(context) {}

  const Options& o;
  SSL_CTX* ctx;
  int epoll = epoll_create1(0);
  std::string fixedRequest;
  Counts counts;
  bool counting = false;

  void start(Slot& s) {
    s.in.clear();
    // A member's request is rebuilt for each connection to carry the revision from its last
    // answer; the other modes copy the one main prepared.
    s.out = s.member ? request(o, syncBody(*s.member)) : fixedRequest;
    s.fd = connectTo(o.port, false);
    if (s.fd < 0) {
      ++counts.failed;
      return;
    }
    s.ssl = SSL_new(ctx);
    SSL_set_fd(s.ssl, s.fd);
    SSL_set_connect_state(s.ssl);
    // Must come before the handshake, which is where the session is offered.
    if (s.session) SSL_set_session(s.ssl, s.session);
    s.phase = Phase::Connecting;
    epoll_event ev{};
    // A pending connect reports writable when it succeeds or fails.
    ev.events = EPOLLOUT;
    ev.data.ptr = &s;
    epoll_ctl(epoll, EPOLL_CTL_ADD, s.fd, &ev);
  }

  // Ends one connection and starts the slot's next at once, which keeps the number of open
  // connections level. Whatever is needed from ssl must be read before SSL_free.
  void finish(Slot& s, bool ok) {
    if (ok) {
      if (SSL_session_reused(s.ssl) && counting) ++counts.resumed;
      if (o.resume) {
        if (s.session) SSL_SESSION_free(s.session);
        // Takes a reference of its own, so the session outlives SSL_free. TLS 1.3 tickets arrive
        // after the handshake, which is why this waits until the answer has been read.
        s.session = SSL_get1_session(s.ssl);
      }
      // The answer is whole: say so and leave, as a client does on
      // `Connection: close`, without waiting for the server's reply.
      SSL_shutdown(s.ssl);
    }
    if (counting) ++(ok ? counts.completed : counts.failed);
    SSL_free(s.ssl);
    s.ssl = nullptr;
    // Closing the socket also takes it out of the epoll set, so no EPOLL_CTL_DEL is needed.
    close(s.fd);
    // OpenSSL's error queue belongs to the thread, not the connection. Entries left here could
    // make SSL_get_error misjudge another slot's next call.
    ERR_clear_error();
    start(s);
  }

  // Replaces the awaited event with the one TLS asks for, which need not match the phase: a
  // handshake waits for input and output in turn.
  void want(Slot& s, int err) {
    epoll_event ev{};
    ev.events = err == SSL_ERROR_WANT_WRITE ? EPOLLOUT : EPOLLIN;
    ev.data.ptr = &s;
    epoll_ctl(epoll, EPOLL_CTL_MOD, s.fd, &ev);
  }

  // Takes a slot as far as it can go without blocking, falling from one phase into the next. It
  // returns after want, to resume in the same phase on the next event, or after finish, when the
  // slot already belongs to a new connection.
  void step(Slot& s) {
    if (s.phase == Phase::Connecting) {
      int err = 0;
      socklen_t len = sizeof err;
      getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err) return finish(s, false);
      s.phase = Phase::Handshaking;
    }
    if (s.phase == Phase::Handshaking) {
      int r = SSL_do_handshake(s.ssl);
      if (r != 1) {
        int err = SSL_get_error(s.ssl, r);
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) return want(s, err);
        return finish(s, false);
      }
      s.phase = Phase::Writing;
    }
    if (s.phase == Phase::Writing) {
      // After a want, OpenSSL expects the same buffer and length again, and s.out stays untouched
      // until the next start. Partial writes are not enabled, so a positive result means the whole
      // request was taken.
      int r = SSL_write(s.ssl, s.out.data(), static_cast<int>(s.out.size()));
      if (r <= 0) {
        int err = SSL_get_error(s.ssl, r);
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) return want(s, err);
        return finish(s, false);
      }
      s.phase = Phase::Reading;
    }
    char buf[16384];
    // Reads until OpenSSL asks to wait, since it may hold decrypted bytes that epoll can't report.
    for (;;) {
      int r = SSL_read(s.ssl, buf, sizeof buf);
      if (r <= 0) {
        int err = SSL_get_error(s.ssl, r);
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) return want(s, err);
        return finish(s, false);
      }
      s.in.append(buf, static_cast<size_t>(r));
      auto [status, body] = parseAnswer(s.in);
      if (status == 0) continue;
      bool ok = status == 200;
      if (ok && s.member) {
        try {
          qelt::RoomResponse answer = qelt::decodeRoomResponse(body);
          ok = answer.status == 0;
          s.member->revision = answer.revision;
        } catch (const qelt::RoomError&) {
          ok = false;
        }
      }
      return finish(s, ok);
    }
  }
};

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  try {
    o = parseOptions(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_tls_poll: %s\n%s", e.what(), kUsage);
    return 2;
  }
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, o.maxVersion);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  // Sessions are kept per slot by finish, so the context needs no cache.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);

  std::vector<Member> members;
  Loop loop(o, ctx);
  try {
    if (o.send == Send::Sync) members = makeMembers(ctx, o);
    if (o.send == Send::SyncCopy) {
      // A made-up member of the same shape as the server's: 8-character code, 64-character token.
      Member copy{"ABCD2345", std::string(64, 'a'), 7};
      loop.fixedRequest = request(o, syncBody(copy));
    } else if (o.send == Send::Get) {
      loop.fixedRequest = request(o, "");
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_tls_poll: %s\n", e.what());
    return 1;
  }

  std::vector<Slot> slots(static_cast<size_t>(o.connections));
  for (size_t i = 0; i < slots.size(); ++i) {
    // Stays null for get and sync-copy, where step checks only the HTTP status and doesn't decode
    // the body.
    if (!members.empty()) slots[i].member = &members[i];
    loop.start(slots[i]);
  }
  // A second of warm-up, then the measured time.
  Clock::time_point measureFrom = Clock::now() + std::chrono::seconds(1);
  Clock::time_point measureTo = measureFrom + std::chrono::milliseconds(static_cast<int64_t>(o.seconds * 1000));
  double cpuFrom = 0;
  std::vector<epoll_event> events(256);
  for (;;) {
    Clock::time_point now = Clock::now();
    // The CPU reading is taken at the same moment counting starts, so both cover the same span.
    // The flush lets a script reading through a pipe see the line at once.
    if (!loop.counting && now >= measureFrom) {
      loop.counting = true;
      cpuFrom = cpuSeconds();
      std::puts("measuring");
      std::fflush(stdout);
    }
    if (now >= measureTo) break;
    // The 100 ms limit makes the loop look at the clock even when no socket is ready.
    int n = epoll_wait(loop.epoll, events.data(), static_cast<int>(events.size()), 100);
    for (int i = 0; i < n; ++i) loop.step(*static_cast<Slot*>(events[static_cast<size_t>(i)].data.ptr));
  }
  double cpu = cpuSeconds() - cpuFrom;
  // client_cpu is a percentage of one core: 5 CPU seconds over a 10 second run print as 50.0.
  std::printf("rate %.1f completed %llu failed %llu resumed %llu client_cpu %.1f\n",
              static_cast<double>(loop.counts.completed) / o.seconds,
              static_cast<unsigned long long>(loop.counts.completed),
              static_cast<unsigned long long>(loop.counts.failed), static_cast<unsigned long long>(loop.counts.resumed),
              100.0 * cpu / o.seconds);
  std::fflush(stdout);
  // Connections still under way when time runs out are dropped here and not counted.
  for (Slot& s : slots) {
    if (s.ssl) SSL_free(s.ssl);
    if (s.fd >= 0) close(s.fd);
    if (s.session) SSL_SESSION_free(s.session);
  }
  close(loop.epoll);
  SSL_CTX_free(ctx);
  return 0;
}
