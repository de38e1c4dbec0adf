/*
 * Turns the peer address or a forwarding header into the text a request is counted under.
 * clientKey prefers the header when the proxy is trusted: forwardedClient takes its last entry,
 * hostOf strips brackets and port, and addressKey decides whether the rest is an address and
 * normalizes it. Without a usable entry, the peer goes through addressKey alone.
 */
#include "client_address.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace qelt::server {

namespace {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool digitsOnly(std::string_view s) {
  return !s.empty() && s.size() <= 5 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string v4Text(const unsigned char* bytes) {
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, bytes, text, sizeof text);
  return text;
}

// The address in one entry, without a port; empty when the entry is not one.
std::string_view hostOf(std::string_view entry) {
  // "[::1]:443" gives "::1"; after the bracket only nothing or a colon and digits may follow.
  if (!entry.empty() && entry.front() == '[') {
    size_t close = entry.find(']');
    if (close == std::string_view::npos) return {};
    std::string_view rest = entry.substr(close + 1);
    if (!rest.empty() && (rest.front() != ':' || !digitsOnly(rest.substr(1)))) return {};
    return entry.substr(1, close - 1);
  }
  // Exactly one colon means a port follows; two or more mean a bare IPv6 address, returned whole
  // for addressKey to judge.
  size_t colon = entry.find(':');
  if (colon != std::string_view::npos && entry.find(':', colon + 1) == std::string_view::npos) {
    if (!digitsOnly(entry.substr(colon + 1))) return {};
    return entry.substr(0, colon);  // IPv4 with a port
  }
  return entry;
}

}  // namespace

std::optional<std::string> addressKey(std::string_view address) {
  address = address.substr(0, address.find('%'));
  if (address.empty() || address.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  std::string text(address);
  std::array<unsigned char, 16> bytes{};
  if (inet_pton(AF_INET, text.c_str(), bytes.data()) == 1) return v4Text(bytes.data());
  if (inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1) return std::nullopt;
  // Ten zero bytes, then FF FF; the IPv4 address is in the last four bytes.
  static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(bytes.data(), kMapped, sizeof kMapped) == 0) return v4Text(bytes.data() + 12);
  // Clearing the low 64 bits gives neighbours one key: "2001:db8::5" and "2001:db8::9" both become
  // "2001:db8::/64".
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  char prefix[INET6_ADDRSTRLEN];
  inet_ntop(AF_INET6, bytes.data(), prefix, sizeof prefix);
  return std::string(prefix) + "/64";
}

std::optional<std::string> forwardedClient(const std::vector<std::string_view>& lines) {
  if (lines.empty()) return std::nullopt;
  // Proxies append, so earlier entries may be whatever the client sent.
  std::string_view line = lines.back();
  size_t comma = line.rfind(',');
  std::string_view host = hostOf(trimmed(comma == std::string_view::npos ? line : line.substr(comma + 1)));
  if (host.empty() || host.find('%') != std::string_view::npos || !addressKey(host)) return std::nullopt;
  return std::string(host);
}

std::string clientKey(std::string_view peer, bool trustProxy, const std::vector<std::string_view>& forwardedLines) {
  if (trustProxy)
    if (std::optional<std::string> forwarded = forwardedClient(forwardedLines)) return *addressKey(*forwarded);
  // A peer that does not parse still gets a key, its own text.
  return addressKey(peer).value_or(std::string(peer));
}

}  // namespace qelt::server
