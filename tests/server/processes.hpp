// What the service tests start and talk to: qelt-room-server and
// redis-server processes on free loopback ports, a test CA with a server
// certificate, and a small libcurl client.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qelt::test {

// A child process, stopped with SIGTERM (then SIGKILL) when destroyed.
struct Child {
  pid_t pid = -1;
  std::string firstLine;  // first line of its standard output, when asked for
  std::filesystem::path stderrFile;

  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  // SIGTERM and wait; the exit code, or 128 + signal, or -1 after a timeout.
  int stop(int timeoutMs = 5000);
  bool running();
  std::string stderrText() const;
};

// Starts `argv`; with `readFirstLine` waits (up to 10 s) for its first line,
// after calling `started` (when given) with the child's pid.
std::unique_ptr<Child> spawn(const std::vector<std::string>& argv, const std::filesystem::path& stderrFile,
                             bool readFirstLine, const std::function<void(pid_t)>& started = {});
// Runs to completion: exit code, and its standard error in `err`.
int runToEnd(const std::vector<std::string>& argv, std::string* err = nullptr);

uint16_t freeLoopbackPort();

struct RedisServer {
  std::unique_ptr<Child> child;
  uint16_t port = 0;
  std::string password;
  std::string url() const { return "redis://127.0.0.1:" + std::to_string(port); }
  void flushAll() const;
  // One inline command: the first line of a simple answer, or the text of a
  // bulk answer (INFO).
  std::string query(const std::string& command) const;
};
// A private redis-server in `dir` (no persistence), ready to take commands;
// `extra` arguments after the test's own, `password` its requirepass.
std::unique_ptr<RedisServer> startRedis(const std::filesystem::path& dir, const std::vector<std::string>& extra = {},
                                        const std::string& password = "");

// One command to a Redis or Sentinel on loopback (logged in first when a
// password is given): a status, string or number as its text, an array as
// its elements' texts one per line, nil as "(nil)", an error as "-TEXT",
// no connection as "(no answer)".
std::string redisAsk(uint16_t port, const std::vector<std::string>& args, const std::string& password = "");

// Three redis-sentinels watching the primary on `primaryPort` as `master`,
// with a short down-after-milliseconds (1 s) and failover time-out (4 s).
struct Sentinels {
  std::vector<std::unique_ptr<Child>> children;
  std::vector<uint16_t> ports;
  std::string master;
  std::string password;  // their requirepass
  // The primary's port as the first Sentinel names it; 0 when none answers.
  uint16_t primaryPort() const;
};
// Ready when each knows the other two and `replicas` replicas.
std::unique_ptr<Sentinels> startSentinels(const std::filesystem::path& dir, uint16_t primaryPort,
                                          const std::string& master, const std::string& primaryPassword,
                                          const std::string& password, int replicas);
// Waits (up to `timeoutMs`) until `ok` holds; false when it never did.
bool waitFor(const std::function<bool()>& ok, int timeoutMs);

struct TlsFiles {
  std::filesystem::path caCert, serverCert, serverKey;
};
// A CA and a server certificate for 127.0.0.1 and localhost, made with the
// openssl command line.
TlsFiles makeTestCertificates(const std::filesystem::path& dir);

struct RoomServer {
  std::unique_ptr<Child> child;
  std::string baseUrl;  // http(s)://127.0.0.1:PORT
  uint16_t port = 0;
  uint16_t metricsPort = 0;  // 0: no metrics listener
  std::string metricsUrl() const { return "http://127.0.0.1:" + std::to_string(metricsPort) + "/metrics"; }
};
std::filesystem::path serverBinary();
// Starts qelt-room-server on a free port with `flags` and a metrics listener
// on another; TLS when `tls` is given.
std::unique_ptr<RoomServer> startServer(const std::vector<std::string>& flags, const TlsFiles* tls,
                                        const std::filesystem::path& logDir,
                                        const std::function<void(pid_t)>& started = {});
// The ports in the server's first line, "listening on ADDR:PORT (http)[,
// metrics on ADDR:PORT]"; 0 for what is not there.
std::pair<uint16_t, uint16_t> announcedPorts(const std::string& firstLine);

struct HttpResult {
  long status = 0;  // 0: no answer (connection failed or reset)
  std::string body;
  std::string error;
};
struct HttpOptions {
  std::string method = "POST";
  std::string contentType = "application/octet-stream";
  std::filesystem::path caFile;  // for https URLs
  std::vector<std::string> headers;
  long timeoutMs = 10000;
  std::string sourceAddress;  // a loopback address to connect from; empty: any
};
HttpResult httpRequest(const std::string& url, const std::string& body, const HttpOptions& options = {});

}  // namespace qelt::test
