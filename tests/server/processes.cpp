/*
 * Starts real helper processes for the service tests and talks to them over loopback. Each start
 * goes through spawn(), which returns a Child that owns the pid and terminates the process when
 * destroyed, so the server objects built on it clean up by going out of scope. Redis and Sentinel
 * starts take a free port first, then poll with waitFor() and redisAsk() until the servers answer;
 * the room server picks its own ports and announces them in its first output line. A Child's pid
 * is set to -1 once the process has been reaped, and later calls rely on that to avoid signalling
 * a stranger.
 */
#include "processes.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <hiredis/hiredis.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <tuple>

// POSIX leaves this declaration to the program; spawn() passes it on so children inherit the
// tests' environment.
extern char** environ;

namespace qelt::test {

namespace fs = std::filesystem;

namespace {

// Polls without blocking so that a deadline can apply. False means either that time ran out or
// that waitpid failed, and `status` is meaningful only after true. True also means the process is
// reaped, so the caller must stop using the pid.
bool waitExit(pid_t pid, int timeoutMs, int& status) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < until) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return true;
    if (r < 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Follows the shell convention: a child ended by SIGKILL (9) gives 137, one ended by SIGTERM (15)
// gives 143.
int exitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Returns the text without '\n' but keeps a preceding '\r'. On a timeout or end of file it returns
// whatever arrived so far, possibly nothing.
std::string readFirstLine(int fd, int timeoutMs) {
  std::string line;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    // Short 50 ms slices let the loop look at the deadline again even when no data comes.
    if (poll(&p, 1, 50) <= 0) continue;
    char c;
    // One byte at a time, so nothing beyond the newline is consumed; redisCommand() reads the bulk
    // body from the same descriptor afterwards.
    ssize_t n = read(fd, &c, 1);
    if (n <= 0) break;
    if (c == '\n') return line;
    line += c;
  }
  return line;
}

}  // namespace

Child::~Child() {
  if (pid > 0) stop(3000);
}

int Child::stop(int timeoutMs) {
  if (pid <= 0) return -1;
  int status = 0;
  kill(pid, SIGTERM);
  bool done = waitExit(pid, timeoutMs, status);
  // SIGKILL cannot be caught, so this second wait is mainly there to reap the process. The result
  // is still -1, which tells the caller that SIGTERM alone was not enough.
  if (!done) {
    kill(pid, SIGKILL);
    waitExit(pid, 5000, status);
  }
  // Makes a second stop() or the destructor do nothing; the system may already have given the
  // number to another process.
  pid = -1;
  return done ? exitCodeOf(status) : -1;
}

bool Child::running() {
  if (pid <= 0) return false;
  int status = 0;
  // A successful waitpid reaps the child and its exit code is dropped here, so stop() after a
  // false answer returns -1.
  if (waitpid(pid, &status, WNOHANG) == pid) {
    pid = -1;
    return false;
  }
  return true;
}

std::string Child::stderrText() const {
  std::ifstream in(stderrFile);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::unique_ptr<Child> spawn(const std::vector<std::string>& argv, const fs::path& stderrFile, bool wantLine,
                             const std::function<void(pid_t)>& started) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the child in the order they are added. Standard error must be opened before
  // the dup2 below, which may copy it to standard output.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Only a child whose first line is wanted writes into the pipe; the rest of
  // any output joins its standard error file.
  posix_spawn_file_actions_adddup2(&actions, wantLine ? out[1] : STDERR_FILENO, STDOUT_FILENO);
  // If the child kept its own copy of the read end, its writes would not fail with EPIPE after the
  // parent closes the pipe.
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  // The argument array must end with a null pointer; the other entries point into `argv`, which
  // outlives the call.
  args.push_back(nullptr);
  auto child = std::make_unique<Child>();
  child->stderrFile = stderrFile;
  int rc = posix_spawnp(&child->pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end, or a child that exits without printing would never cause
  // an end of file and readFirstLine() would wait its full 10 s.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    // The pid is unspecified after a failed spawn; resetting it keeps the destructor from
    // signalling it.
    child->pid = -1;
    throw std::runtime_error("cannot start " + argv[0]);
  }
  // Runs before the wait for the first line, so the callback can act on the process while it is
  // still starting.
  if (started) started(child->pid);
  if (wantLine) child->firstLine = readFirstLine(out[0], 10000);
  close(out[0]);  // later output goes nowhere; a write then fails quietly with EPIPE
  return child;
}

int runToEnd(const std::vector<std::string>& argv, std::string* err) {
  // The test process's own pid in the name keeps parallel test programs apart; successive runs in
  // one program truncate and reuse the file.
  fs::path errFile = fs::temp_directory_path() / ("qelt-run-" + std::to_string(getpid()) + ".err");
  auto child = spawn(argv, errFile, false);
  int status = 0;
  bool done = waitExit(child->pid, 60000, status);
  // The pid stays set here, so Child's destructor terminates the process that overran its 60 s.
  if (!done) return -1;
  // waitExit() has already reaped it.
  child->pid = -1;
  if (err) *err = child->stderrText();
  fs::remove(errFile);
  return exitCodeOf(status);
}

// Binding to port 0 makes the kernel choose a port, and getsockname reads it back. The port is
// released before returning, so another process can take it before the caller's server binds;
// startRedis() retries for that reason.
uint16_t freeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

void RedisServer::flushAll() const {
  if (redisAsk(port, {"FLUSHALL"}, password) != "OK") throw std::runtime_error("FLUSHALL failed");
}

bool waitFor(const std::function<bool()>& ok, int timeoutMs) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The condition is tested before the clock, so it runs at least once even with a zero timeout. A
  // slow `ok` can overrun the limit, since time is checked only between calls.
  while (!ok()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return true;
}

namespace {

std::string replyText(const redisReply* r) {
  switch (r->type) {
    case REDIS_REPLY_NIL:
      return "(nil)";
    case REDIS_REPLY_INTEGER:
      return std::to_string(r->integer);
    case REDIS_REPLY_ERROR:
      return "-" + std::string(r->str, r->len);
    case REDIS_REPLY_ARRAY: {
      std::string out;
      for (size_t i = 0; i < r->elements; ++i) out += (i ? "\n" : "") + replyText(r->element[i]);
      return out;
    }
    default:
      return std::string(r->str, r->len);
  }
}

// Sends one inline command and returns the first line of the answer, or with
// `wholeBulk` the whole text of a bulk answer.
std::string redisCommand(uint16_t port, const std::string& command, bool wholeBulk = false) {
  // Speaks the protocol over a bare socket and sends no AUTH; redisAsk() is the path that logs in.
  // A failed connection or short write gives an empty string.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    std::string line = command + "\r\n";
    if (write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) reply = readFirstLine(fd, 2000);
    // A bulk answer starts with its length: for "$5\r" stoul stops at '\r' and yields 5, so 7
    // bytes are wanted, counting the closing CRLF that is cut off below. "$-1" is a null bulk and
    // is returned as it stands.
    if (wholeBulk && reply.size() > 1 && reply[0] == '$' && reply[1] != '-') {
      size_t want = std::stoul(reply.substr(1)) + 2;
      std::string body;
      char buf[4096];
      while (body.size() < want) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) break;
        ssize_t n = read(fd, buf, std::min(sizeof buf, want - body.size()));
        if (n <= 0) break;
        body.append(buf, static_cast<size_t>(n));
      }
      reply = body.substr(0, want - 2);
    }
  }
  close(fd);
  return reply;
}

}  // namespace

// Opens a new connection for each call, so the login is repeated each time and nothing carries
// over between calls. The 2 s limit applies to connecting and, set again below, to waiting for a
// reply.
std::string redisAsk(uint16_t port, const std::vector<std::string>& args, const std::string& password) {
  timeval timeout{2, 0};
  redisContext* c = redisConnectWithTimeout("127.0.0.1", port, timeout);
  std::string out = "(no answer)";
  if (c && !c->err) {
    redisSetTimeout(c, timeout);
    auto ask = [&](const std::vector<std::string>& argv) -> std::string {
      std::vector<const char*> p;
      std::vector<size_t> lens;
      for (const std::string& a : argv) {
        p.push_back(a.data());
        lens.push_back(a.size());
      }
      // Passing explicit lengths keeps arguments with spaces or zero bytes intact.
      auto* r = static_cast<redisReply*>(redisCommandArgv(c, static_cast<int>(p.size()), p.data(), lens.data()));
      if (!r) return "(no answer)";
      std::string text = replyText(r);
      freeReplyObject(r);
      return text;
    };
    // The condition groups as (no password or AUTH gave "OK"), then the command runs; otherwise
    // the leading '-' makes the refusal look like any other error reply.
    out = password.empty() || ask({"AUTH", password}) == "OK" ? ask(args) : "-login refused";
  }
  // hiredis can return a context that carries an error, and that one has to be freed too.
  if (c) redisFree(c);
  return out;
}

std::string RedisServer::query(const std::string& command) const { return redisCommand(port, command, true); }

std::unique_ptr<RedisServer> startRedis(const fs::path& dir, const std::vector<std::string>& extra,
                                        const std::string& password) {
  fs::create_directories(dir);
  // A new port is tried on each attempt. A failed attempt's RedisServer is destroyed at the end of
  // the loop body, which stops its child if it still runs.
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto r = std::make_unique<RedisServer>();
    r->port = freeLoopbackPort();
    r->password = password;
    std::vector<std::string> argv{"redis-server", "--port", std::to_string(r->port), "--bind", "127.0.0.1"};
    // Without daemonizing, the server stays the direct child, so its pid can be waited for and
    // signalled.
    argv.insert(argv.end(), {"--save", "", "--appendonly", "no", "--dir", dir.string(), "--daemonize", "no",
                             "--loglevel", "warning"});
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (!password.empty()) argv.insert(argv.end(), {"--requirepass", password});
    r->child = spawn(argv, dir / ("redis-" + std::to_string(r->port) + ".err"), false);
    // The wait also ends early when the child has exited, for instance because its port was taken,
    // so running() is asked again to tell that from a real PONG.
    if (waitFor([&] { return !r->child->running() || redisAsk(r->port, {"PING"}, password) == "PONG"; }, 5000) &&
        r->child->running())
      return r;
  }
  throw std::runtime_error("redis-server did not start");
}

uint16_t Sentinels::primaryPort() const {
  std::string answer = redisAsk(ports.at(0), {"SENTINEL", "get-master-addr-by-name", master}, password);
  size_t newline = answer.find('\n');
  if (newline == std::string::npos) return 0;
  return static_cast<uint16_t>(std::stoi(answer.substr(newline + 1)));
}

std::unique_ptr<Sentinels> startSentinels(const fs::path& dir, uint16_t primaryPort, const std::string& master,
                                          const std::string& primaryPassword, const std::string& password,
                                          int replicas) {
  fs::create_directories(dir);
  auto set = std::make_unique<Sentinels>();
  set->master = master;
  set->password = password;
  for (int i = 0; i < 3; ++i) {
    uint16_t port = freeLoopbackPort();
    fs::path conf = dir / ("sentinel-" + std::to_string(port) + ".conf");
    // Sentinel needs a configuration file it can write to, since it saves its state there. The
    // temporary stream is closed at the end of this statement, so the file is complete before the
    // process starts. The 2 after the port is the quorum: two of the three must agree that the
    // primary is down.
    std::ofstream(conf) << "port " << port << "\nbind 127.0.0.1\ndaemonize no\ndir " << dir.string()
                        << "\nsentinel monitor " << master << " 127.0.0.1 " << primaryPort << " 2\n"
                        << "sentinel down-after-milliseconds " << master << " 1000\n"
                        << "sentinel failover-timeout " << master << " 4000\n"
                        << (primaryPassword.empty() ? ""
                                                    : "sentinel auth-pass " + master + " " + primaryPassword + "\n")
                        << (password.empty() ? "" : "requirepass " + password + "\n");
    set->children.push_back(spawn({"redis-sentinel", conf.string(), "--loglevel", "warning"},
                                  dir / ("sentinel-" + std::to_string(port) + ".err"), false));
    set->ports.push_back(port);
  }
  // SENTINEL SENTINELS and REPLICAS answer an array of flat records: count
  // the records by their "name" fields.
  auto records = [](const std::string& text) {
    int n = 0;
    // Only a match at the start of a line counts, so longer field names ending in "name" are
    // ignored. "name\nx\nport\n1\nname\ny" gives 2; the step of 5 is the length of "name\n".
    for (size_t at = 0; (at = text.find("name\n", at)) != std::string::npos; at += 5)
      if (at == 0 || text[at - 1] == '\n') ++n;
    return n;
  };
  bool ready = waitFor(
      [&] {
        // Every Sentinel must pass in the same round. Each lists only the others, so 2 is the full
        // count for three.
        for (uint16_t port : set->ports) {
          if (redisAsk(port, {"PING"}, password) != "PONG") return false;
          if (records(redisAsk(port, {"SENTINEL", "sentinels", master}, password)) < 2) return false;
          if (records(redisAsk(port, {"SENTINEL", "replicas", master}, password)) < replicas) return false;
        }
        return true;
      },
      20000);
  if (!ready) throw std::runtime_error("the Sentinels did not find each other and the replicas");
  return set;
}

TlsFiles makeTestCertificates(const fs::path& dir) {
  fs::create_directories(dir);
  TlsFiles f{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
  fs::path caKey = dir / "ca.key", csr = dir / "server.csr", ext = dir / "server.ext";
  // The extensions go in a file because the signing step takes them from -extfile. Clients compare
  // the address they connect to with subjectAltName, so the loopback IP has to be listed there.
  std::ofstream(ext) << "basicConstraints=CA:FALSE\n"
                        "keyUsage=digitalSignature,keyEncipherment\n"
                        "extendedKeyUsage=serverAuth\n"
                        "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
  auto run = [](const std::vector<std::string>& argv) {
    std::string err;
    if (runToEnd(argv, &err) != 0) throw std::runtime_error("openssl failed: " + err);
  };
  // The order matters: the CA's key and certificate, then the server's key and request, then the
  // signature that needs all of them. -nodes leaves the keys unencrypted, as no one can type a
  // passphrase with standard input on /dev/null.
  run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
       caKey.string(), "-out", f.caCert.string(), "-days", "2", "-subj", "/CN=QELT test CA"});
  run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
       f.serverKey.string(), "-out", csr.string(), "-subj", "/CN=127.0.0.1"});
  run({"openssl", "x509", "-req", "-in", csr.string(), "-CA", f.caCert.string(), "-CAkey", caKey.string(),
       "-CAcreateserial", "-out", f.serverCert.string(), "-days", "2", "-extfile", ext.string()});
  return f;
}

fs::path serverBinary() { return fs::path(QELT_BINARY_DIR) / "server" / "qelt-room-server"; }

std::pair<uint16_t, uint16_t> announcedPorts(const std::string& line) {
  auto portAfter = [&](const std::string& lead) -> uint16_t {
    size_t at = line.find(lead);
    if (at == std::string::npos) return 0;
    size_t end = line.find_first_of(" ,", at + lead.size());
    std::string hostPort = line.substr(at + lead.size(), end == std::string::npos ? end : end - at - lead.size());
    // The last colon is used, so an address that itself contains colons still yields its port.
    size_t colon = hostPort.rfind(':');
    if (colon == std::string::npos) return 0;
    try {
      return static_cast<uint16_t>(std::stoi(hostPort.substr(colon + 1)));
    } catch (const std::exception&) {
      return 0;
    }
  };
  if (line.rfind("listening on ", 0) != 0) return {0, 0};
  return {portAfter("listening on "), portAfter("metrics on ")};
}

std::unique_ptr<RoomServer> startServer(const std::vector<std::string>& flags, const TlsFiles* tls,
                                        const fs::path& logDir, const std::function<void(pid_t)>& started) {
  // Gives each server started by this test program its own log file.
  static int counter = 0;
  fs::create_directories(logDir);
  // With port 0 the server binds a free port itself, which leaves no gap for another process to
  // take it; the real numbers come from its first line.
  std::vector<std::string> argv{serverBinary().string(), "--listen", "127.0.0.1:0", "--metrics-listen", "127.0.0.1:0"};
  argv.insert(argv.end(), flags.begin(), flags.end());
  if (tls) {
    argv.insert(argv.end(), {"--tls-cert", tls->serverCert.string(), "--tls-key", tls->serverKey.string()});
  }
  auto s = std::make_unique<RoomServer>();
  s->child = spawn(argv, logDir / ("server-" + std::to_string(++counter) + ".err"), true, started);
  std::tie(s->port, s->metricsPort) = announcedPorts(s->child->firstLine);
  // A missing or unreadable announcement leaves port 0. Throwing destroys `s`, which also stops a
  // process that is still running.
  if (s->port == 0) throw std::runtime_error("server did not start: " + s->child->stderrText());
  s->baseUrl = std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(s->port);
  return s;
}

namespace {

// libcurl may call this several times for one body, and treats a return value other than the
// number of bytes offered as a write error.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

}  // namespace

HttpResult httpRequest(const std::string& url, const std::string& body, const HttpOptions& o) {
  // A function-local static runs the global setup once, before the first handle is created, even
  // when several threads make requests.
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)initialised;
  HttpResult result;
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  std::string contentType = "Content-Type: " + o.contentType;
  headers = curl_slist_append(headers, contentType.c_str());
  // A header name with no value removes libcurl's own Expect header, so larger bodies are not held
  // back for a 100 Continue.
  headers = curl_slist_append(headers, "Expect:");
  for (const std::string& h : o.headers) headers = curl_slist_append(headers, h.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, o.method.c_str());
  if (o.method == "POST" || !body.empty()) {
    // libcurl does not copy this buffer, so `body` must stay alive until the transfer ends. The
    // explicit size allows zero bytes in it, and an empty POST is still sent as one.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  if (o.method == "GET") curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, o.timeoutMs);
  // Keeps libcurl from using signals for timeouts, which would be unsafe with several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Ignores proxy settings from the environment, which could otherwise divert loopback requests.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  // Closes the connection after the transfer instead of keeping it open.
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  if (!o.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, o.caFile.c_str());
  if (!o.sourceAddress.empty()) curl_easy_setopt(curl, CURLOPT_INTERFACE, o.sourceAddress.c_str());
  CURLcode rc = curl_easy_perform(curl);
  // HTTP error codes such as 503 also arrive here, as the transfer itself succeeded. Only a failed
  // transfer leaves status at 0 and fills `error`; `body` may then hold a partial answer.
  if (rc == CURLE_OK)
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  else
    result.error = curl_easy_strerror(rc);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return result;
}

}  // namespace qelt::test
