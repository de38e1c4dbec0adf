// The version of Windows the program runs on, as RtlGetVersion reports it: GetVersionEx answers only what
// the manifest's compatibility list lets it, so a Windows 11 could pass for Windows 8.
#pragma once
#include <cstdint>
#include <string>

namespace qelt::platform {

struct WindowsVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;
  std::wstring servicePack;  // "Service Pack 1", or empty
};

// All zero when it cannot be read, and on other systems.
WindowsVersion windowsVersion();

}  // namespace qelt::platform
