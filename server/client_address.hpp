// Who a request comes from, as the per-address limits count it: an IPv4
// address as it is, an IPv4-mapped IPv6 address as its IPv4 address, any
// other IPv6 address by its /64 (what one subscriber gets); and the client
// that a trusted proxy names in X-Forwarded-For.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qelt::server {

// "203.0.113.7", "::ffff:203.0.113.7" -> "203.0.113.7";
// "2001:db8:1:2:3:4:5:6" -> "2001:db8:1:2::/64"; nothing for what is not an
// address (a zone, "fe80::1%eth0", is dropped first).
std::optional<std::string> addressKey(std::string_view address);

// The client in the X-Forwarded-For lines of one request: the last entry of
// the last line, when it is an IPv4 or IPv6 address; a port ("1.2.3.4:80",
// "[2001:db8::1]:443") is stripped. Nothing otherwise.
std::optional<std::string> forwardedClient(const std::vector<std::string_view>& lines);

// The key a request is counted under: the forwarded client's when the proxy
// is trusted and names a valid one, else the connection's peer's.
std::string clientKey(std::string_view peer, bool trustProxy, const std::vector<std::string_view>& forwardedLines);

}  // namespace qelt::server
