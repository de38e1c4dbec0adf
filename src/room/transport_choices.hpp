// What the WinHTTP transport asks of the Windows it runs on: where it learns the user's proxy and which
// TLS versions it offers. Portable, so the choice by version is tested on every build.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/windows_version.hpp"

namespace qelt {

enum class ProxyLookup {
  Automatic,    // WinHTTP follows the system's and the user's settings itself (Windows 8.1 and later)
  CurrentUser,  // the user's Internet settings, read and applied per request: auto-detection, PAC, fixed proxy
};

// WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 and _TLS1_3.
inline constexpr uint32_t kSecureProtocolTls12 = 0x00000800;
inline constexpr uint32_t kSecureProtocolTls13 = 0x00002000;

struct TransportChoices {
  ProxyLookup proxy = ProxyLookup::CurrentUser;
  // Values for WINHTTP_OPTION_SECURE_PROTOCOLS, tried in order until one is taken; when none is, the
  // system's defaults stay.
  std::vector<uint32_t> protocols;
};

TransportChoices transportChoices(const platform::WindowsVersion& version);

}  // namespace qelt
