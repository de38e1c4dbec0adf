// Session resumption. Clients poll over a new connection each time and offer
// the session of the one before: TLS 1.3 and RFC 5077 tickets are decrypted
// by any instance that holds the same ticket keys, session IDs (clients
// without tickets) by the instance that made them, from its cache.
//
// The ticket keys live in an SSL_CTX ex_data slot and the callback below
// encrypts with the first and decrypts with any of them, so a rotation (new
// key first, previous one kept after it, SIGHUP) keeps the tickets already
// out. Without a key file the process makes one key at start-up and keeps it
// across reloads, so a certificate renewal does not end every session.
#include "tls_context.hpp"

#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace qelt::server {

namespace {

namespace ssl = boost::asio::ssl;

// How long a session may be resumed after its full handshake. A retired
// ticket key has to stay in the file at least this long.
constexpr long kSessionLifetimeSeconds = 3600;
// Session IDs cached for clients without tickets; beyond it OpenSSL drops
// the oldest.
constexpr long kSessionCacheSize = 20000;
constexpr size_t kMaxKeyFileBytes = 64 * 1024;

struct TicketKeyRing {
  std::vector<TicketKey> keys;  // the first encrypts
};

void freeRing(void*, void* ring, CRYPTO_EX_DATA*, int, long, void*) {
  if (!ring) return;
  auto* r = static_cast<TicketKeyRing*>(ring);
  OPENSSL_cleanse(r->keys.data(), r->keys.size() * sizeof(TicketKey));
  delete r;
}

int ringIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, freeRing);
  return index;
}

// Fetched once: OpenSSL 3 would look the cipher up by name for every ticket.
const EVP_CIPHER* ticketCipher() {
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  return cipher;
}

int initMac(EVP_MAC_CTX* mac, const TicketKey& key) {
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                         OSSL_PARAM_construct_end()};
  return EVP_MAC_init(mac, key.hmacSecret.data(), key.hmacSecret.size(), params);
}

// OpenSSL's contract: 1 done; 2 done, and the client gets a ticket under the
// first key; 0 the key is unknown (a full handshake follows); -1 failure.
int ticketKeyCallback(SSL* s, unsigned char keyName[16], unsigned char* iv, EVP_CIPHER_CTX* cipher,
                      EVP_MAC_CTX* mac, int encrypt) {
  const auto* ring = static_cast<const TicketKeyRing*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(s), ringIndex()));
  const EVP_CIPHER* aes = ticketCipher();
  if (!ring || ring->keys.empty() || !aes) return -1;
  if (encrypt) {
    const TicketKey& key = ring->keys.front();
    if (RAND_bytes(iv, EVP_CIPHER_get_iv_length(aes)) != 1) return -1;
    std::memcpy(keyName, key.name.data(), key.name.size());
    return EVP_EncryptInit_ex(cipher, aes, nullptr, key.aesKey.data(), iv) == 1 && initMac(mac, key) == 1 ? 1 : -1;
  }
  for (size_t i = 0; i < ring->keys.size(); ++i) {
    const TicketKey& key = ring->keys[i];
    if (std::memcmp(keyName, key.name.data(), key.name.size()) != 0) continue;
    if (EVP_DecryptInit_ex(cipher, aes, nullptr, key.aesKey.data(), iv) != 1 || initMac(mac, key) != 1) return -1;
    return i == 0 ? 1 : 2;
  }
  return 0;
}

std::vector<TicketKey> processTicketKeys() {
  static const std::vector<TicketKey> keys = [] {
    TicketKey key;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&key), sizeof key) != 1)
      throw std::runtime_error("cannot make a TLS ticket key: no random numbers");
    return std::vector<TicketKey>{key};
  }();
  return keys;
}

// The file's bytes; refuses a file that every user may read or change.
std::string readKeyFile(const std::string& path) {
  auto failure = [&](const std::string& why) {
    return std::runtime_error("cannot use the TLS ticket key file " + path + ": " + why);
  };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw failure(std::strerror(errno));
  struct stat st {};
  std::string text;
  const char* refusal = nullptr;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    refusal = "not a regular file";
  else if (st.st_mode & (S_IROTH | S_IWOTH))
    refusal = "other users may read or change it (chmod o-rwx)";
  else if (st.st_size > static_cast<off_t>(kMaxKeyFileBytes))
    refusal = "larger than 64 KiB";
  else {
    text.resize(static_cast<size_t>(st.st_size));
    if (::read(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) refusal = "cannot read it";
  }
  ::close(fd);
  if (refusal) {
    OPENSSL_cleanse(text.data(), text.size());
    throw failure(refusal);
  }
  return text;
}

std::vector<TicketKey> loadTicketKeys(const std::string& path) {
  std::string text = readKeyFile(path);
  try {
    std::vector<TicketKey> keys = parseTicketKeys(text);
    OPENSSL_cleanse(text.data(), text.size());
    return keys;
  } catch (const std::invalid_argument& e) {
    OPENSSL_cleanse(text.data(), text.size());
    throw std::runtime_error("cannot use the TLS ticket key file " + path + ": " + e.what());
  }
}

// OpenSSL says little about files it cannot open ("asio.ssl error"); the
// system says "Permission denied", which is what an operator needs to read.
std::string unreadableReason(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::strerror(errno);
  std::fclose(f);
  return {};
}

std::string loadFailure(const std::string& path, const boost::system::system_error& e) {
  std::string reason = unreadableReason(path);
  if (reason.empty()) reason = e.code().message();
  return reason.empty() ? e.what() : reason;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::vector<TicketKey> parseTicketKeys(std::string_view text) {
  std::vector<TicketKey> keys;
  std::vector<size_t> lineOf;
  size_t lineNumber = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++lineNumber;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    const std::string where = "line " + std::to_string(lineNumber) + ": ";
    TicketKey key;
    auto* bytes = reinterpret_cast<unsigned char*>(&key);
    static_assert(sizeof(TicketKey) == 80);
    bool hex = line.size() == 2 * sizeof key;
    for (size_t i = 0; hex && i < sizeof key; ++i) {
      int high = hexDigit(line[2 * i]), low = hexDigit(line[2 * i + 1]);
      hex = high >= 0 && low >= 0;
      bytes[i] = static_cast<unsigned char>(high * 16 + low);
    }
    if (!hex) {
      OPENSSL_cleanse(&key, sizeof key);
      throw std::invalid_argument(where + "expected 160 hex digits (80 random bytes, e.g. `openssl rand -hex 80`)");
    }
    for (size_t i = 0; i < keys.size(); ++i)
      if (keys[i].name == key.name)
        throw std::invalid_argument(where + "the same key name (first 32 hex digits) as line " +
                                    std::to_string(lineOf[i]));
    keys.push_back(key);
    lineOf.push_back(lineNumber);
  }
  if (keys.empty()) throw std::invalid_argument("no keys (one line of 160 hex digits each, e.g. `openssl rand -hex 80`)");
  return keys;
}

std::shared_ptr<ssl::context> makeTlsContext(const TlsSettings& settings) {
  auto tls = std::make_shared<ssl::context>(ssl::context::tls_server);
  SSL_CTX* ctx = tls->native_handle();
  tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                   ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::no_compression);
  // Renegotiation serves no client here and lets one connection ask for
  // handshake after handshake.
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
  try {
    tls->use_certificate_chain_file(settings.cert);
  } catch (const boost::system::system_error& e) {
    throw std::runtime_error("cannot load the TLS certificate " + settings.cert + ": " +
                             loadFailure(settings.cert, e));
  }
  try {
    tls->use_private_key_file(settings.key, ssl::context::pem);
  } catch (const boost::system::system_error& e) {
    throw std::runtime_error("cannot load the TLS key " + settings.key + ": " + loadFailure(settings.key, e));
  }
  // Renewals replace two files; a reload between the two writes would pair
  // the new certificate with the old key.
  if (SSL_CTX_check_private_key(ctx) != 1) {
    ERR_clear_error();
    throw std::runtime_error("the TLS key " + settings.key + " does not belong to the certificate " + settings.cert);
  }

  auto ring = std::make_unique<TicketKeyRing>();
  ring->keys = settings.ticketKeys.empty() ? processTicketKeys() : loadTicketKeys(settings.ticketKeys);
  if (!ticketCipher() || ringIndex() < 0 || SSL_CTX_set_ex_data(ctx, ringIndex(), ring.get()) != 1)
    throw std::runtime_error("cannot set up TLS session tickets");
  ring.release();  // freeRing owns it now
  SSL_CTX_set_tlsext_ticket_key_evp_cb(ctx, ticketKeyCallback);
  // TLS 1.3 tickets are asked for one per connection by
  // sendTicketWithAnswer(), none at the end of the handshake.
  SSL_CTX_set_num_tickets(ctx, 0);
  SSL_CTX_set_timeout(ctx, kSessionLifetimeSeconds);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_SERVER);
  SSL_CTX_sess_set_cache_size(ctx, kSessionCacheSize);
  static const unsigned char kSessionContext[] = "qelt-room-server";
  SSL_CTX_set_session_id_context(ctx, kSessionContext, sizeof kSessionContext - 1);
  return tls;
}

void sendTicketWithAnswer(SSL* ssl) {
  // One ticket per connection: clients open a new connection per request
  // and need only the newest.
  if (SSL_version(ssl) == TLS1_3_VERSION) SSL_new_session_ticket(ssl);
}

}  // namespace qelt::server
