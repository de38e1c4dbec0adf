// What the service tests start and talk to: qelt-room-server and
// redis-server processes on free loopback ports, a test CA with a server
// certificate, and a small libcurl client.
#pragma once
#include <sys/types.h>

#include <filesystem>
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

// Starts `argv`; with `readFirstLine` waits (up to 10 s) for its first line.
std::unique_ptr<Child> spawn(const std::vector<std::string>& argv, const std::filesystem::path& stderrFile,
                             bool readFirstLine);
// Waits (up to 5 s) until the child's standard error holds `what` `count` times.
bool waitForLog(const Child& child, const std::string& what, size_t count);
// Runs to completion: exit code, and its standard error in `err`.
int runToEnd(const std::vector<std::string>& argv, std::string* err = nullptr);

uint16_t freeLoopbackPort();

struct RedisServer {
  std::unique_ptr<Child> child;
  uint16_t port = 0;
  std::string url() const { return "redis://127.0.0.1:" + std::to_string(port); }
  void flushAll() const;
};
// A private redis-server in `dir` (no persistence), ready to take commands.
std::unique_ptr<RedisServer> startRedis(const std::filesystem::path& dir);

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
};
std::filesystem::path serverBinary();
// Starts qelt-room-server on a free port with `flags`; TLS when `tls` is given.
std::unique_ptr<RoomServer> startServer(const std::vector<std::string>& flags, const TlsFiles* tls,
                                        const std::filesystem::path& logDir);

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
};
HttpResult httpRequest(const std::string& url, const std::string& body, const HttpOptions& options = {});

}  // namespace qelt::test
