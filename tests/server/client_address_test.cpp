// Per-address keys and the client a trusted proxy names, as tables.
#include "client_address.hpp"

#include <gtest/gtest.h>

namespace qelt::server {
namespace {

// An address that addressKey rejects is written here as an empty key. IPv6 text is reduced to its
// first four groups, in lower case and without leading zeros, so two spellings of one network
// share a key. The mapped form is recognised in hex too: cb00:7107 is the bytes 203, 0, 113 and 7.
TEST(ClientAddress, Keys) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"203.0.113.7", "203.0.113.7"},
      {"::ffff:203.0.113.7", "203.0.113.7"},
      {"::FFFF:cb00:7107", "203.0.113.7"},
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      {"2001:0DB8:0001:0002:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"::1", "::/64"},
      {"fe80::1%eth0", "fe80::/64"},
      {"::203.0.113.7", "::/64"},  // IPv4-compatible, long deprecated: an IPv6 address
      {"", ""},
      {"203.0.113", ""},
      {"203.0.113.256", ""},
      {"203.0.113.7:80", ""},
      {"2001:db8::1::2", ""},
      {"localhost", ""},
  };
  for (const auto& [address, key] : cases) EXPECT_EQ(addressKey(address).value_or(""), key) << address;
}

TEST(ClientAddress, ForwardedClient) {
  using Lines = std::vector<std::string_view>;
  const std::vector<std::pair<Lines, std::string>> cases = {
      {{"198.51.100.7"}, "198.51.100.7"},
      {{"198.51.100.7, 203.0.113.1"}, "203.0.113.1"},
      {{" 198.51.100.7 ,\t203.0.113.1\t"}, "203.0.113.1"},
      {{"198.51.100.1", "198.51.100.2, 198.51.100.3"}, "198.51.100.3"},  // the last line
      {{"198.51.100.7:5555"}, "198.51.100.7"},
      {{"[2001:db8::1]:443"}, "2001:db8::1"},
      {{"[2001:db8::1]"}, "2001:db8::1"},
      {{"2001:db8::1"}, "2001:db8::1"},
      {{"::ffff:198.51.100.7"}, "::ffff:198.51.100.7"},
      {{}, ""},
      {{""}, ""},
      {{"198.51.100.7, "}, ""},  // an empty last entry
      {{"198.51.100.7, unknown"}, ""},
      {{"198.51.100.7", "garbage"}, ""},
      {{"198.51.100.7:"}, ""},
      {{"198.51.100.7:http"}, ""},
      {{"198.51.100.7:123456"}, ""},
      {{"[2001:db8::1"}, ""},
      {{"[2001:db8::1]x"}, ""},
      {{"[198.51.100.7]:80"}, "198.51.100.7"},
      {{"fe80::1%eth0"}, ""},
      {{"_hidden"}, ""},  // an obfuscated identifier (RFC 7239 style)
  };
  for (const auto& [lines, client] : cases) {
    std::string shown;
    // Brackets around each line tell a header with an empty value, shown as [], from no header,
    // shown as nothing.
    for (std::string_view l : lines) shown += "[" + std::string(l) + "]";
    EXPECT_EQ(forwardedClient(lines).value_or(""), client) << shown;
  }
}

// Joins the two steps above: choose the proxy's client or the peer, then reduce the choice to a
// key.
TEST(ClientAddress, ClientKey) {
  struct Case {
    std::string peer;
    bool trust;
    std::vector<std::string_view> lines;
    std::string key;
  };
  const std::vector<Case> cases = {
      {"::ffff:127.0.0.1", false, {"198.51.100.7"}, "127.0.0.1"},
      {"::ffff:127.0.0.1", true, {"198.51.100.7"}, "198.51.100.7"},
      {"::ffff:127.0.0.1", true, {"not an address"}, "127.0.0.1"},
      {"::ffff:127.0.0.1", true, {}, "127.0.0.1"},
      {"127.0.0.1", true, {"2001:db8:5:6:7::8"}, "2001:db8:5:6::/64"},
      {"2001:db8:9:9::1", false, {}, "2001:db8:9:9::/64"},
      {"", false, {}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(clientKey(c.peer, c.trust, c.lines), c.key) << c.peer;
}

}  // namespace
}  // namespace qelt::server
