// readServiceUrl for builds without the private-profile functions.
#include "platform/platform.hpp"
#include "room/service_url.hpp"

namespace qelt {

std::wstring readServiceUrl(const std::wstring& settingsPath) {
  std::string bytes;
  std::wstring value;
  // The first matching key decides: if its value is empty, the default is used even when a later
  // duplicate holds text.
  if (!settingsPath.empty() && platform::readWholeFile(settingsPath, 65536, 1 << 20, bytes) &&
      profileValue(bytes, kServiceUrlSection, kServiceUrlKey, value) && !value.empty())
    return value;
  return kDefaultServiceUrl;
}

}  // namespace qelt
