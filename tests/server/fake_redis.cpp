/*
 * Runs a small server for the Redis protocol on a loopback port, in a thread of its own. One poll
 * loop accepts connections, collects their bytes and cuts them into commands, which are dropped,
 * answered with fixed replies or rewritten and passed to a real server whose replies go back
 * unchanged. The settings are filled in before the thread starts and stay fixed; after that the
 * two threads share the atomic connection count and stop flag. Destruction sets the flag, joins
 * the thread and then closes the listener.
 */
#include "fake_redis.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <set>
#include <stdexcept>

namespace qelt::test {

namespace {

// Redis takes command names in either case, so both sides of a comparison are brought to upper
// case. The cast matters because toupper is undefined for negative char values.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// From the release notes of 6.2, 7.0, 7.2 and 7.4.
const std::set<std::string> kNewerCommands = {
    "COPY",         "GETDEL",         "GETEX",        "HRANDFIELD", "LMOVE",       "BLMOVE",      "SMISMEMBER",
    "ZDIFF",        "ZDIFFSTORE",     "ZINTER",       "ZMSCORE",    "ZRANDMEMBER", "ZRANGESTORE", "ZUNION",
    "GEOSEARCH",    "GEOSEARCHSTORE", "XAUTOCLAIM",   "RESET",      "FAILOVER",    "EXPIRETIME",  "PEXPIRETIME",
    "SINTERCARD",   "LMPOP",          "BLMPOP",       "ZMPOP",      "BZMPOP",      "EVAL_RO",     "EVALSHA_RO",
    "FCALL",        "FCALL_RO",       "FUNCTION",     "LCS",        "SORT_RO",     "SPUBLISH",    "SSUBSCRIBE",
    "SUNSUBSCRIBE", "WAITAOF",        "HEXPIRE",      "HPEXPIRE",   "HEXPIREAT",   "HPEXPIREAT",  "HTTL",
    "HPTTL",        "HEXPIRETIME",    "HPEXPIRETIME", "HPERSIST",   "HGETDEL",     "HGETEX",      "HSETEX"};

// Options by command, from the same notes, with where options may start;
// a leading run of options ends at the first argument that is not one.
struct NewerOptions {
  const char* command;
  // Index into the whole command, with the name at 0. SET key value puts its first option at 3, so
  // a value that happens to be GET is left alone.
  size_t from;
  // In ZADD k GT 1 LT the run ends at the score 1, so the member named LT keeps its name.
  bool leading;
  std::set<std::string> names;
};
const std::vector<NewerOptions> kNewerOptions = {
    {"SET", 3, false, {"GET", "EXAT", "PXAT"}},
    {"ZADD", 2, true, {"GT", "LT"}},
    {"ZRANGE", 4, false, {"BYSCORE", "BYLEX", "REV", "LIMIT"}},
    {"EXPIRE", 3, false, {"NX", "XX", "GT", "LT"}},
    {"PEXPIRE", 3, false, {"NX", "XX", "GT", "LT"}},
    {"EXPIREAT", 3, false, {"NX", "XX", "GT", "LT"}},
    {"PEXPIREAT", 3, false, {"NX", "XX", "GT", "LT"}},
    {"XADD", 2, true, {"NOMKSTREAM", "MINID", "LIMIT"}},
    {"BITCOUNT", 4, false, {"BYTE", "BIT"}},
    {"BITPOS", 4, false, {"BYTE", "BIT"}},
};

bool optionWord(const std::string& s) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
}

// The commands a script calls: redis.call('NAME', …) and redis.pcall.
bool scriptUsesNewer(const std::string& script) {
  // Redis 6.0 has no shebang line for scripts.
  if (script.rfind("#!", 0) == 0) return true;  // function flags in a shebang: 7.0
  for (const char* call : {"redis.call(", "redis.pcall("}) {
    for (size_t at = script.find(call); at != std::string::npos; at = script.find(call, at + 1)) {
      size_t quote = script.find_first_of("'\"", at);
      if (quote == std::string::npos) continue;
      size_t end = script.find(script[quote], quote + 1);
      // The name runs to the next quote of the same kind: redis.call('lmove', KEYS[1]) yields
      // LMOVE, which is in the set.
      if (end != std::string::npos && kNewerCommands.count(upper(script.substr(quote + 1, end - quote - 1))))
        return true;
    }
  }
  return script.find("redis.REDIS_VERSION") != std::string::npos;
}

// One complete command from the front of `buf` (RESP multi-bulk, as hiredis
// writes), or false while it is incomplete.
bool takeCommand(std::string& buf, std::vector<std::string>& args) {
  args.clear();
  if (buf.empty()) return false;
  if (buf[0] != '*') throw std::runtime_error("fake redis: inline commands are not spoken");
  size_t pos = buf.find("\r\n");
  if (pos == std::string::npos) return false;
  // For *1, $4 and PING, each ended by CR LF, count is 1 and pos is 4. The length line ends at 6,
  // the word starts at 8, and pos moves to 14, the start of the next command.
  long count = std::stol(buf.substr(1, pos - 1));
  pos += 2;
  for (long i = 0; i < count; ++i) {
    size_t eol = buf.find("\r\n", pos);
    if (eol == std::string::npos || buf[pos] != '$') return false;
    size_t len = std::stoul(buf.substr(pos + 1, eol - pos - 1));
    // The argument is taken by its length and not by searching for a line end, since scripts and
    // values may contain CR LF. A false here leaves buf whole, so the next call parses the command
    // again from its start.
    if (buf.size() < eol + 2 + len + 2) return false;
    args.push_back(buf.substr(eol + 2, len));
    pos = eol + 2 + len + 2;
  }
  // Bytes after this command stay, as a client may send several without waiting for replies.
  buf.erase(0, pos);
  return true;
}

// Lengths are worked out afresh, because a renamed word is longer than the one the client sent.
std::string encodeCommand(const std::vector<std::string>& args) {
  std::string out = "*" + std::to_string(args.size()) + "\r\n";
  for (const std::string& a : args) out += "$" + std::to_string(a.size()) + "\r\n" + a + "\r\n";
  return out;
}

std::string bulk(const std::string& s) { return "$" + std::to_string(s.size()) + "\r\n" + s + "\r\n"; }

void sendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // A send may take part of the bytes, hence the loop. Without MSG_NOSIGNAL, writing to a
    // connection the other side has closed would raise SIGPIPE and could end the whole test
    // program.
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// Small writes go out at once, as a real server's do.
void noDelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

int connectTo(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  noDelay(fd);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One client connection. The gate pairs it with a connection of its own to the real server, so
// transactions and other per-connection state stay separate. An fd of -1 marks an entry for
// removal, and pending holds bytes that do not yet form a whole command.
struct Conn {
  int fd = -1;
  int upstream = -1;
  std::string pending;
};

void closeConn(Conn& c) {
  if (c.fd >= 0) close(c.fd);
  if (c.upstream >= 0) close(c.upstream);
  c.fd = c.upstream = -1;
}

// Takes what the client sent and answers or forwards it; false when the
// connection is to end.
bool fromClient(FakeRedis& f, Conn& c) {
  char buf[65536];
  ssize_t n = read(c.fd, buf, sizeof buf);
  if (n <= 0) return false;
  // The bytes are still read before being dropped; otherwise poll would report them again at once,
  // and the loop would spin.
  if (f.kind == FakeRedis::Kind::Silent) return true;
  c.pending.append(buf, static_cast<size_t>(n));
  std::vector<std::string> args;
  while (takeCommand(c.pending, args)) {
    if (f.kind == FakeRedis::Kind::Gate60) {
      downgradeTo60(args);
      sendAll(c.upstream, encodeCommand(args));
      continue;
    }
    std::string name = upper(args.empty() ? "" : args[0]);
    if (name == "PING")
      sendAll(c.fd, "+PONG\r\n");
    else if (name == "INFO")
      sendAll(c.fd, bulk("# Server\r\nredis_version:" + f.version + "\r\nredis_mode:standalone\r\n"));
    else if (name == "ROLE")
      sendAll(c.fd, "*3\r\n$6\r\nmaster\r\n:0\r\n*0\r\n");
    else
      sendAll(c.fd, "+OK\r\n");
  }
  return true;
}

void run(FakeRedis& f) {
  std::vector<Conn> conns;
  while (!f.stopping) {
    std::vector<pollfd> fds{{f.listener, POLLIN, 0}};
    for (const Conn& c : conns) {
      fds.push_back({c.fd, POLLIN, 0});
      if (c.upstream >= 0) fds.push_back({c.upstream, POLLIN, 0});
    }
    // The 20 ms limit lets the loop see the stop flag when no traffic arrives.
    if (poll(fds.data(), fds.size(), 20) <= 0) continue;
    // Walks fds in the order they were pushed, after the listener at 0. With two gated clients,
    // the first owns 1 and 2, the second 3 and 4.
    size_t at = 1;
    for (Conn& c : conns) {
      bool alive = true;
      if (fds[at++].revents & (POLLIN | POLLHUP | POLLERR)) alive = fromClient(f, c);
      // The index advances under the same condition that added the entry. Closing the upstream
      // earlier in this pass would shift the results of every later connection.
      if (c.upstream >= 0 && (fds[at++].revents & (POLLIN | POLLHUP | POLLERR))) {
        char buf[65536];
        ssize_t n = read(c.upstream, buf, sizeof buf);
        if (n <= 0)
          alive = false;
        else
          sendAll(c.fd, std::string(buf, static_cast<size_t>(n)));
      }
      if (!alive) closeConn(c);
    }
    // New connections are added after the walk, since they have no entry in this round's fds.
    if (fds[0].revents & POLLIN) {
      int fd = accept(f.listener, nullptr, nullptr);
      if (fd >= 0) {
        noDelay(fd);
        Conn c;
        c.fd = fd;
        if (f.kind == FakeRedis::Kind::Gate60) c.upstream = connectTo(f.upstreamPort);
        conns.push_back(c);
        ++f.accepted;
      }
    }
    // Removal waits until here because erasing during the walk would invalidate the loop over
    // conns.
    std::erase_if(conns, [](const Conn& c) { return c.fd < 0; });
  }
  for (Conn& c : conns) closeConn(c);
}

std::unique_ptr<FakeRedis> start(FakeRedis::Kind kind, std::string version, uint16_t upstream) {
  auto f = std::make_unique<FakeRedis>();
  f->kind = kind;
  f->version = std::move(version);
  f->upstreamPort = upstream;
  f->listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The port is left at 0, so the system picks a free one, and getsockname writes it back into a.
  if (bind(f->listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(f->listener, 64) != 0 ||
      getsockname(f->listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("fake redis: cannot listen");
  f->port = ntohs(a.sin_port);
  // Started last, when all the fields it reads are set. The raw pointer stays valid while the
  // unique_ptr is moved, and the destructor joins the thread before the object goes.
  f->loop = std::thread([p = f.get()] { run(*p); });
  return f;
}

}  // namespace

FakeRedis::~FakeRedis() {
  // The join comes before the close, so the loop never polls a descriptor number that has been
  // closed and perhaps reused.
  stopping = true;
  if (loop.joinable()) loop.join();
  if (listener >= 0) close(listener);
}

bool FakeRedis::waitAccepted(int count, int timeoutMs) const {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Counts connections since the start, including those that have closed again.
  while (accepted.load() < count) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::unique_ptr<FakeRedis> startSilentRedis() { return start(FakeRedis::Kind::Silent, "", 0); }

std::unique_ptr<FakeRedis> startAnsweringRedis(const std::string& version) {
  return start(FakeRedis::Kind::Answering, version, 0);
}

std::unique_ptr<FakeRedis> startRedis60Gate(uint16_t upstreamPort) {
  return start(FakeRedis::Kind::Gate60, "", upstreamPort);
}

void downgradeTo60(std::vector<std::string>& command) {
  if (command.empty()) return;
  const std::string name = upper(command[0]);
  if (kNewerCommands.count(name) || ((name == "EVAL" || name == "EVALSHA" || name == "SCRIPT") && command.size() > 1 &&
                                     scriptUsesNewer(command[1]))) {
    command[0] = "NOT-IN-6.0-" + name;
    return;
  }
  // LPOP and RPOP with a count: 6.2.
  if ((name == "LPOP" || name == "RPOP") && command.size() > 2) command[2] = "NOT-IN-6.0-COUNT";
  for (const NewerOptions& o : kNewerOptions) {
    if (o.command != name) continue;
    // SET k v GET EX 10 has its GET replaced and EX kept; the unknown word then makes the server
    // report a syntax error.
    for (size_t i = o.from; i < command.size(); ++i) {
      if (o.leading && !optionWord(command[i])) break;
      if (o.names.count(upper(command[i]))) command[i] = "NOT-IN-6.0-" + upper(command[i]);
    }
  }
}

}  // namespace qelt::test
