// The room service's TLS context: certificate and key, protocol versions,
// and session resumption (tickets under keys every instance behind one
// address can share, and a session cache for clients without tickets).
#pragma once
#include <array>
#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qelt::server {

// 80 bytes, laid out as in an nginx ticket key file.
struct TicketKey {
  std::array<unsigned char, 16> name{};
  std::array<unsigned char, 32> hmacSecret{};
  std::array<unsigned char, 32> aesKey{};
};

// The key file's text: one key per line as 160 hex digits (`openssl rand
// -hex 80`); blank lines and lines starting with '#' are skipped. The first
// key encrypts new tickets; every key decrypts. Throws std::invalid_argument
// naming the line at fault and never its content.
std::vector<TicketKey> parseTicketKeys(std::string_view text);

struct TlsSettings {
  std::string cert;        // PEM chain, leaf first
  std::string key;         // PEM private key
  std::string ticketKeys;  // empty: a key made at start-up, kept across reloads, known to this process only
};

// Throws std::runtime_error naming the file at fault and why (never a key).
std::shared_ptr<boost::asio::ssl::context> makeTlsContext(const TlsSettings& settings);

// Before the first answer on a connection: a TLS 1.3 session ticket goes out
// in the same write rather than in one of its own.
void sendTicketWithAnswer(SSL* ssl);

}  // namespace qelt::server
