// TLS session resumption on running qelt-room-servers: instances that share a
// ticket key file resume each other's sessions (TLS 1.2 and 1.3 tickets),
// through a rotation (SIGHUP) while the previous key is kept, and fall back to
// a full handshake once it is gone; session IDs resume on the instance that
// made them; a bad key file stops the start and leaves a running server's
// keys in service, and no message shows a key.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include "processes.hpp"
#include "support/temp_dir.hpp"

namespace qelt::test {
namespace {

namespace fs = std::filesystem;

using Session = std::shared_ptr<SSL_SESSION>;

struct Visit {
  int status = 0;  // of GET /healthz; 0 when no answer came
  bool resumed = false;
  Session session;  // to offer next time
};

// One connection at exactly `version`, offering `offer`: GET /healthz and a
// clean close. Without `tickets` the client asks for none (session IDs only).
Visit visit(uint16_t port, const Session& offer, int version, bool tickets = true) {
  Visit v;
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(ctx, version);
  SSL_CTX_set_max_proto_version(ctx, version);
  if (!tickets) SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  if (offer) SSL_set_session(ssl, offer.get());
  const std::string get = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && SSL_connect(ssl) == 1 &&
      SSL_write(ssl, get.data(), static_cast<int>(get.size())) > 0) {
    // The answer ends with the connection; a TLS 1.3 ticket arrives before it.
    std::string answer;
    char buf[4096];
    for (int n; (n = SSL_read(ssl, buf, sizeof buf)) > 0;) answer.append(buf, static_cast<size_t>(n));
    if (answer.rfind("HTTP/1.1 ", 0) == 0) v.status = std::atoi(answer.c_str() + 9);
    v.resumed = SSL_session_reused(ssl) == 1;
    v.session.reset(SSL_get1_session(ssl), SSL_SESSION_free);
    SSL_shutdown(ssl);
  }
  ERR_clear_error();
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  close(fd);
  return v;
}

// 160 hex digits; `seed` makes the key and its name differ from other seeds.
std::string keyLine(int seed) {
  static const char kHex[] = "0123456789abcdef";
  std::string line;
  for (int i = 0; i < 160; ++i) line += kHex[(seed * 7 + i * (seed + 3)) % 16];
  return line;
}

// Written beside and renamed, as an operator's rotation does.
void writeKeys(const fs::path& file, const std::string& text, fs::perms mode = fs::perms::owner_read |
                                                                               fs::perms::owner_write) {
  fs::path next = file;
  next += ".new";
  std::ofstream(next, std::ios::binary) << text;
  fs::permissions(next, mode);
  fs::rename(next, file);
}

const char kReloaded[] = "reloaded the TLS certificate and key and the ticket keys";

struct Version {
  int version;
  const char* name;
};
const Version kVersions[] = {{TLS1_2_VERSION, "TLS 1.2"}, {TLS1_3_VERSION, "TLS 1.3"}};

TEST(TlsResume, InstancesSharingTheKeyFileResumeEachOthersSessionsThroughARotation) {
  TempDir dir;
  TlsFiles tls = makeTestCertificates(dir.path() / "tls");
  fs::path keys = dir.path() / "ticket.keys";
  writeKeys(keys, "# first key\n" + keyLine(1) + "\n");
  const std::vector<std::string> flags = {"--rate", "0", "--tls-ticket-keys", keys.string()};
  auto a = startServer(flags, &tls, dir.path() / "logs");
  auto b = startServer(flags, &tls, dir.path() / "logs");

  Session underKey1[2], underKey2[2];
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(kVersions[i].name);
    Visit first = visit(a->port, nullptr, kVersions[i].version);
    ASSERT_EQ(first.status, 200);
    EXPECT_FALSE(first.resumed);
    Visit other = visit(b->port, first.session, kVersions[i].version);
    EXPECT_EQ(other.status, 200);
    EXPECT_TRUE(other.resumed) << "a session made on one instance resumes on the other";
    underKey1[i] = first.session;
  }
  // Without tickets the session lives in the cache of the instance that made it.
  Visit byId = visit(a->port, nullptr, TLS1_2_VERSION, false);
  ASSERT_EQ(byId.status, 200);
  EXPECT_TRUE(visit(a->port, byId.session, TLS1_2_VERSION, false).resumed);
  Visit elsewhere = visit(b->port, byId.session, TLS1_2_VERSION, false);
  EXPECT_EQ(elsewhere.status, 200);
  EXPECT_FALSE(elsewhere.resumed);

  // A rotation: a new first key, the previous one kept.
  writeKeys(keys, keyLine(2) + "\n" + keyLine(1) + "\n");
  for (auto* s : {&a, &b}) {
    kill((*s)->child->pid, SIGHUP);
    ASSERT_TRUE(waitForLog(*(*s)->child, kReloaded, 1)) << (*s)->child->stderrText();
  }
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(kVersions[i].name);
    Visit old = visit(b->port, underKey1[i], kVersions[i].version);
    EXPECT_EQ(old.status, 200);
    EXPECT_TRUE(old.resumed) << "a ticket under the kept previous key resumes";
    // The answer came with a ticket under the new key, which the other instance reads.
    Visit renewed = visit(a->port, old.session, kVersions[i].version);
    EXPECT_TRUE(renewed.resumed);
    underKey2[i] = old.session;
  }

  // The next rotation drops the first key: its tickets get a full handshake.
  writeKeys(keys, keyLine(3) + "\n" + keyLine(2) + "\n");
  for (auto* s : {&a, &b}) {
    kill((*s)->child->pid, SIGHUP);
    ASSERT_TRUE(waitForLog(*(*s)->child, kReloaded, 2)) << (*s)->child->stderrText();
  }
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(kVersions[i].name);
    Visit unknown = visit(a->port, underKey1[i], kVersions[i].version);
    EXPECT_EQ(unknown.status, 200);
    EXPECT_FALSE(unknown.resumed);
    EXPECT_TRUE(visit(b->port, underKey2[i], kVersions[i].version).resumed);
  }
  EXPECT_EQ(a->child->stop(), 0);
  EXPECT_EQ(b->child->stop(), 0);
}

TEST(TlsResume, WithoutAKeyFileSessionsStayWithTheProcessAndOutliveACertificateReload) {
  TempDir dir;
  TlsFiles tls = makeTestCertificates(dir.path() / "tls");
  auto a = startServer({"--rate", "0"}, &tls, dir.path() / "logs");
  auto b = startServer({"--rate", "0"}, &tls, dir.path() / "logs");
  for (const Version& v : kVersions) {
    SCOPED_TRACE(v.name);
    Visit first = visit(a->port, nullptr, v.version);
    ASSERT_EQ(first.status, 200);
    Visit other = visit(b->port, first.session, v.version);
    EXPECT_EQ(other.status, 200);
    EXPECT_FALSE(other.resumed);
    EXPECT_TRUE(visit(a->port, first.session, v.version).resumed);
  }
  Visit before = visit(a->port, nullptr, TLS1_3_VERSION);
  kill(a->child->pid, SIGHUP);
  ASSERT_TRUE(waitForLog(*a->child, "reloaded the TLS certificate and key", 1)) << a->child->stderrText();
  EXPECT_TRUE(visit(a->port, before.session, TLS1_3_VERSION).resumed);
  EXPECT_EQ(a->child->stop(), 0);
}

TEST(TlsResume, ABadKeyFileStopsTheStartAndLeavesARunningServersKeysInService) {
  TempDir dir;
  TlsFiles tls = makeTestCertificates(dir.path() / "tls");
  fs::path keys = dir.path() / "ticket.keys";
  struct Bad {
    const char* what;
    std::string text;
    fs::perms mode;
    const char* reason;  // in the message on standard error
    bool missing = false;
  };
  const fs::perms privateMode = fs::perms::owner_read | fs::perms::owner_write;
  const std::vector<Bad> cases = {
      {"readable by every user", keyLine(5) + "\n", privateMode | fs::perms::group_read | fs::perms::others_read,
       "other users may read or change it"},
      {"a key cut short", keyLine(5).substr(0, 100) + "\n", privateMode, "line 1: expected 160 hex digits"},
      {"no keys", "# to be filled\n", privateMode, "no keys"},
      {"missing", "", privateMode, "No such file or directory", true},
  };
  auto setUp = [&](const Bad& c) {
    writeKeys(keys, c.text, c.mode);
    if (c.missing) fs::remove(keys);
  };
  for (const Bad& c : cases) {
    setUp(c);
    std::string err;
    EXPECT_EQ(runToEnd({serverBinary().string(), "--listen", "127.0.0.1:0", "--tls-cert", tls.serverCert.string(),
                        "--tls-key", tls.serverKey.string(), "--tls-ticket-keys", keys.string()},
                       &err),
              1)
        << c.what;
    EXPECT_NE(err.find(c.reason), std::string::npos) << c.what << ": " << err;
    EXPECT_NE(err.find(keys.string()), std::string::npos) << c.what << ": " << err;
    EXPECT_EQ(err.find(keyLine(5).substr(0, 16)), std::string::npos) << c.what << ": " << err;
  }

  writeKeys(keys, keyLine(1) + "\n");
  auto server = startServer({"--rate", "0", "--tls-ticket-keys", keys.string()}, &tls, dir.path() / "logs");
  Visit first = visit(server->port, nullptr, TLS1_3_VERSION);
  ASSERT_EQ(first.status, 200);
  size_t failures = 0;
  for (const Bad& c : cases) {
    setUp(c);
    kill(server->child->pid, SIGHUP);
    ASSERT_TRUE(waitForLog(*server->child, "TLS reload failed", ++failures)) << c.what;
    std::string log = server->child->stderrText();
    std::string last = log.substr(log.rfind("TLS reload failed"));
    EXPECT_NE(last.find(c.reason), std::string::npos) << c.what << ": " << last;
    EXPECT_TRUE(visit(server->port, first.session, TLS1_3_VERSION).resumed) << c.what << ": the key stays in service";
  }
  EXPECT_EQ(server->child->stderrText().find(keyLine(5).substr(0, 16)), std::string::npos);
  EXPECT_EQ(server->child->stderrText().find(keyLine(1).substr(0, 16)), std::string::npos);

  writeKeys(keys, keyLine(2) + "\n");
  kill(server->child->pid, SIGHUP);
  ASSERT_TRUE(waitForLog(*server->child, kReloaded, 1)) << server->child->stderrText();
  Visit after = visit(server->port, first.session, TLS1_3_VERSION);
  EXPECT_EQ(after.status, 200);
  EXPECT_FALSE(after.resumed) << "the replaced key is gone";
  EXPECT_EQ(server->child->stop(), 0);
}

}  // namespace
}  // namespace qelt::test
