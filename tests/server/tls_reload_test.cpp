// Renewing the TLS certificate of a running qelt-room-server with SIGHUP:
// new connections get the new pair, a connection opened before finishes, and
// a pair that does not load leaves the old one in place with the reason on
// standard error.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "processes.hpp"
#include "room/protocol.hpp"
#include "support/temp_dir.hpp"

namespace qelt::test {
namespace {

namespace fs = std::filesystem;

// Drives a real server process over loopback while its certificate and key files are swapped, and
// identifies the pair in service by comparing DER bytes. The main test installs a copy of pair A,
// opens a connection with a half-sent request, then goes through broken pairs and finally pair B.
// Each step writes the files, sends the signal and waits for the log line before connecting again,
// because the signal is handled asynchronously. The half-sent request is completed last, and a
// second test sends the signal to a server without TLS.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces `to` the way a renewal tool does: write beside it, then rename.
void writeFile(const fs::path& to, const std::string& content) {
  fs::path next = to;
  next += ".new";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the rename makes it visible.
  std::ofstream(next, std::ios::binary) << content;
  fs::rename(next, to);
}

// Converts the first certificate in a PEM file to DER, so it can be compared byte for byte with
// what a peer sent. A file that cannot be opened or parsed gives an empty string.
std::string certificateDer(const fs::path& pem) {
  FILE* f = std::fopen(pem.c_str(), "r");
  if (!f) return {};
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  std::string der;
  if (cert) {
    // The call with a null output only returns the length; the second one writes the bytes and
    // moves `out`, not the string's own pointer.
    int n = i2d_X509(cert, nullptr);
    der.resize(static_cast<size_t>(std::max(n, 0)));
    auto* out = reinterpret_cast<unsigned char*>(der.data());
    i2d_X509(cert, &out);
    X509_free(cert);
  }
  return der;
}

// One TLS connection that does not check the peer: the test compares the
// certificate it was shown with the files instead.
struct TlsConnection {
  int fd = -1;
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  std::string peerDer;

  explicit TlsConnection(uint16_t port) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    // Each receive waits at most five seconds, so a silent server fails the test instead of
    // hanging it.
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // Returning here leaves ssl null, which makes send() return false and readAnswer() return
    // empty strings.
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    ctx = SSL_CTX_new(TLS_client_method());
    ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) != 1) {
      // OpenSSL's error queue belongs to the thread, so a leftover entry could confuse the result
      // of a later call on another connection.
      ERR_clear_error();
      return;
    }
    if (X509* cert = SSL_get1_peer_certificate(ssl)) {
      int n = i2d_X509(cert, nullptr);
      peerDer.resize(static_cast<size_t>(std::max(n, 0)));
      auto* out = reinterpret_cast<unsigned char*>(peerDer.data());
      i2d_X509(cert, &out);
      X509_free(cert);
    }
  }
  ~TlsConnection() {
    if (ssl) SSL_free(ssl);
    if (ctx) SSL_CTX_free(ctx);
    // SSL_set_fd does not hand over the socket, so SSL_free leaves it open and it is closed here.
    if (fd >= 0) close(fd);
  }
  bool send(std::string_view bytes) {
    return ssl && SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
  }
  // The status line and body of one answer (empty when none arrives).
  std::pair<std::string, std::string> readAnswer() {
    std::string got;
    char buf[4096];
    while (ssl) {
      size_t end = got.find("\r\n\r\n");
      if (end != std::string::npos) {
        size_t at = got.find("Content-Length: ");
        // The header name with its colon and space is 16 characters, and stoul stops at the "\r"
        // after the digits. A missing header counts as length 0.
        size_t length = at == std::string::npos ? 0 : std::stoul(got.substr(at + 16));
        // With the blank line found at 100 and a length of 20, the answer is complete at 124
        // bytes; until then the loop reads on.
        if (got.size() >= end + 4 + length) return {got.substr(0, got.find("\r\n")), got.substr(end + 4, length)};
      }
      int n = SSL_read(ssl, buf, sizeof buf);
      // A close, an error and a timeout all end here, and a partial answer is dropped.
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return {};
  }
};

RoomRequest createRequest() {
  RoomRequest r;
  r.op = static_cast<uint32_t>(RoomOp::Create);
  r.hasUpdate = true;
  r.update.userId = 1001;
  r.update.playerName = "a";
  // The hash is computed from the update itself, so it has to come after the fields are set.
  r.update.contentHash = contentHash(r.update);
  return r;
}

TEST(TlsReload, SighupSwapsThePairForNewConnectionsAndKeepsItWhenTheNewOneIsBroken) {
  TempDir dir;
  TlsFiles a = makeTestCertificates(dir.path() / "a");
  TlsFiles b = makeTestCertificates(dir.path() / "b");
  // The server gets its own copies, so the files of A and B stay intact as sources and for
  // comparison.
  TlsFiles live{a.caCert, dir.path() / "live.pem", dir.path() / "live.key"};
  writeFile(live.serverCert, readFile(a.serverCert));
  writeFile(live.serverKey, readFile(a.serverKey));
  auto server = startServer({"--rate", "0"}, &live, dir.path() / "logs");
  const std::string derA = certificateDer(a.serverCert), derB = certificateDer(b.serverCert);
  // A failed connection also leaves peerDer empty, so an empty derA would let the comparisons
  // below pass for nothing.
  ASSERT_FALSE(derA.empty());
  ASSERT_NE(derA, derB);

  // A request under way across every reload below: headers and half the body now.
  std::string body = encodeRoomRequest(createRequest());
  TlsConnection early(server->port);
  ASSERT_EQ(early.peerDer, derA);
  // Content-Length announces the whole body but only the first half follows, so the server must
  // keep waiting. A 7-byte body would go as 3 bytes now and 4 at the end.
  ASSERT_TRUE(
      early.send("POST /api HTTP/1.1\r\nHost: x\r\nContent-Type: application/octet-stream\r\n"
                 "Content-Length: " +
                 std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, body.size() / 2)));

  struct Broken {
    const char* what;
    std::string cert, key;
    const char* reason;  // in the message on standard error
    bool keyMissing = false;
  };
  const std::string keyA = readFile(a.serverKey), certB = readFile(b.serverCert);
  // The key cases use a certificate that loads, so the reason must come from the key. In the
  // mismatched case both files are valid on their own and only the pairing is wrong.
  std::vector<Broken> cases = {
      {"certificate not PEM", "not a certificate\n", keyA, "cannot load the TLS certificate"},
      {"certificate cut short", certB.substr(0, certB.size() / 2), keyA, "cannot load the TLS certificate"},
      {"key empty", readFile(a.serverCert), "", "cannot load the TLS key"},
      {"new certificate, old key", certB, keyA, "cannot load the TLS key"},
      {"key missing", readFile(a.serverCert), "", "No such file or directory", true},
  };
  size_t failures = 0;
  for (const Broken& c : cases) {
    writeFile(live.serverCert, c.cert);
    writeFile(live.serverKey, c.key);
    if (c.keyMissing) fs::remove(live.serverKey);
    kill(server->child->pid, SIGHUP);
    // The log keeps earlier failures, so the expected count rises with each case, and rfind below
    // picks the newest message.
    ASSERT_TRUE(waitForLog(*server->child, "TLS reload failed", ++failures)) << c.what << server->child->stderrText();
    std::string log = server->child->stderrText();
    std::string last = log.substr(log.rfind("TLS reload failed"));
    EXPECT_NE(last.find(c.reason), std::string::npos) << c.what << ": " << last;
    EXPECT_EQ(TlsConnection(server->port).peerDer, derA) << c.what;
  }
  writeFile(live.serverCert, readFile(b.serverCert));
  // The last case removed the key, so the disk now holds B's certificate alone, and no signal has
  // been sent.
  EXPECT_EQ(TlsConnection(server->port).peerDer, derA) << "files alone change nothing";

  writeFile(live.serverKey, readFile(b.serverKey));
  kill(server->child->pid, SIGHUP);
  ASSERT_TRUE(waitForLog(*server->child, "reloaded the TLS certificate and key", 1)) << server->child->stderrText();
  EXPECT_EQ(TlsConnection(server->port).peerDer, derB);
  HttpOptions trustB;
  trustB.method = "GET";
  // TlsConnection accepts any certificate, so this request names B's CA file as well.
  trustB.caFile = b.caCert;
  EXPECT_EQ(httpRequest("https://127.0.0.1:" + std::to_string(server->port) + "/healthz", "", trustB).status, 200);

  // The connection opened under A finishes its request and can go on.
  ASSERT_TRUE(early.send(body.substr(body.size() / 2)));
  auto [status, answer] = early.readAnswer();
  EXPECT_EQ(status, "HTTP/1.1 200 OK");
  EXPECT_EQ(decodeRoomResponse(answer).status, 0u);
  ASSERT_TRUE(early.send("GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  EXPECT_EQ(early.readAnswer().first, "HTTP/1.1 200 OK");

  EXPECT_EQ(server->child->stop(), 0);
}

TEST(TlsReload, SighupWithoutTlsIsHarmless) {
  TempDir dir;
  auto server = startServer({}, nullptr, dir.path() / "logs");
  kill(server->child->pid, SIGHUP);
  // Waiting for the message shows the signal was handled before the process is checked; by default
  // SIGHUP would end it.
  ASSERT_TRUE(waitForLog(*server->child, "no TLS certificate to reload", 1)) << server->child->stderrText();
  EXPECT_TRUE(server->child->running());
  HttpOptions get;
  get.method = "GET";
  EXPECT_EQ(httpRequest(server->baseUrl + "/healthz", "", get).status, 200);
  EXPECT_EQ(server->child->stop(), 0);
}

}  // namespace
}  // namespace qelt::test
