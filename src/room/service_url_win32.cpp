// readServiceUrl through the private-profile functions, like every other
// setting of the program.
#include <windows.h>

#include <vector>

#include "room/service_url.hpp"

namespace qelt {

std::wstring readServiceUrl(const std::wstring& settingsPath) {
  if (settingsPath.empty()) return kDefaultServiceUrl;
  std::vector<wchar_t> buffer(32768, L'\0');
  DWORD n = GetPrivateProfileStringW(kServiceUrlSection, kServiceUrlKey, L"", buffer.data(),
                                     static_cast<DWORD>(buffer.size()), settingsPath.c_str());
  if (n == 0) return kDefaultServiceUrl;
  return std::wstring(buffer.data(), n);
}

}  // namespace qelt
