/*
 * Asks ntdll for the Windows version through a function looked up at run time, and keeps the
 * answer in a static that is initialised once even when several threads call.
 */
#include "platform/windows_version.hpp"

#include <windows.h>

namespace qelt::platform {

WindowsVersion windowsVersion() {
  using RtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  // Read once: the answer cannot change while the program runs.
  static const WindowsVersion version = [] {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto get =
        ntdll ? reinterpret_cast<RtlGetVersion>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
              : nullptr;
    OSVERSIONINFOW info{};
    // RtlGetVersion tells the structure's variant by this size, so it must be set before the call.
    info.dwOSVersionInfoSize = sizeof info;
    WindowsVersion v;
    if (!get || get(&info) != 0) return v;
    v.major = info.dwMajorVersion;
    v.minor = info.dwMinorVersion;
    v.build = info.dwBuildNumber;
    v.servicePack = info.szCSDVersion;
    return v;
  }();
  return version;
}

}  // namespace qelt::platform
