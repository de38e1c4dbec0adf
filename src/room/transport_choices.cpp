// Windows 7 and 8 offer only SSL 3 and TLS 1.0 to a WinHTTP program that does not ask for more, and the
// room service takes TLS 1.2 and later. WinHTTP knows TLS 1.3 from Windows 11 and Server 2022 (build
// 20348) on; the automatic proxy access type exists from Windows 8.1 (6.3) on.
#include "room/transport_choices.hpp"

#include <tuple>

namespace qelt {

namespace {

bool atLeast(const platform::WindowsVersion& v, uint32_t major, uint32_t minor, uint32_t build = 0) {
  return std::tie(v.major, v.minor, v.build) >= std::tie(major, minor, build);
}

}  // namespace

TransportChoices transportChoices(const platform::WindowsVersion& version) {
  TransportChoices c;
  c.proxy = atLeast(version, 6, 3) ? ProxyLookup::Automatic : ProxyLookup::CurrentUser;
  if (atLeast(version, 10, 0, 20348)) c.protocols.push_back(kSecureProtocolTls12 | kSecureProtocolTls13);
  c.protocols.push_back(kSecureProtocolTls12);
  return c;
}

}  // namespace qelt
