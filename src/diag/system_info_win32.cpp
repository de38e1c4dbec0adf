// The newer DPI functions are looked up at run time, since Windows 7 has none of them.
#include "diag/system_info_win32.hpp"

#include <windows.h>

#include "common/text.hpp"
#include "platform/windows_version.hpp"

namespace qelt {
namespace {

template <typename F>
F lookUp(const wchar_t* module, const char* name) {
  // GetModuleHandleW finds a module that is already loaded. One loaded here is not released again,
  // so the function pointers taken from it stay valid.
  HMODULE m = GetModuleHandleW(module);
  if (!m) m = LoadLibraryW(module);
  return m ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name))) : nullptr;
}

std::wstring windowsVersion() {
  const platform::WindowsVersion v = platform::windowsVersion();
  std::wstring text = L"unknown";
  // Major version 0 means the version could not be read, and the text stays "unknown".
  if (v.major != 0) {
    text = std::to_wstring(v.major) + L"." + std::to_wstring(v.minor) + L"." + std::to_wstring(v.build);
    if (!v.servicePack.empty()) text += L" " + v.servicePack;
  }
  using WineVersion = const char*(CDECL*)();
  // Wine's ntdll exports this function and Windows' own does not, so finding it is the test for
  // Wine.
  if (auto wine = lookUp<WineVersion>(L"ntdll.dll", "wine_get_version")) text += L" (Wine " + decodeUtf8(wine()) + L")";
  return text;
}

std::wstring dpiAwareness() {
  using GetContext = HANDLE(WINAPI*)();
  using Equal = BOOL(WINAPI*)(HANDLE, HANDLE);
  using Awareness = int(WINAPI*)(HANDLE);
  auto getContext = lookUp<GetContext>(L"user32.dll", "GetThreadDpiAwarenessContext");
  auto equal = lookUp<Equal>(L"user32.dll", "AreDpiAwarenessContextsEqual");
  auto awareness = lookUp<Awareness>(L"user32.dll", "GetAwarenessFromDpiAwarenessContext");
  if (getContext && equal && awareness) {
    HANDLE context = getContext();
    // -4 is the per-monitor v2 context. It has to be tested first, since the awareness value below
    // is 2 for both per-monitor versions and could not tell them apart.
    if (equal(context, reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4)))) return L"per-monitor v2";
    switch (awareness(context)) {
      case 0: return L"unaware";
      case 1: return L"system";
      case 2: return L"per-monitor";
    }
    return L"unknown";
  }
  // Without the three newer functions there is just a yes or no, so this path cannot report
  // per-monitor.
  return IsProcessDPIAware() ? L"system" : L"unaware";
}

BOOL CALLBACK addMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM list) {
  MONITORINFOEXW info{};
  // GetMonitorInfoW looks at cbSize to see that the larger structure with the device name was
  // passed.
  info.cbSize = sizeof info;
  // TRUE keeps the enumeration going, so one unreadable monitor is left out and the rest are still
  // listed.
  if (!GetMonitorInfoW(monitor, &info)) return TRUE;
  MonitorFacts m;
  m.device = info.szDevice;
  // Virtual screen coordinates: a monitor left of or above the primary one has negative values.
  m.left = info.rcMonitor.left;
  m.top = info.rcMonitor.top;
  m.width = info.rcMonitor.right - info.rcMonitor.left;
  m.height = info.rcMonitor.bottom - info.rcMonitor.top;
  m.primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
  using GetDpi = LONG(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  UINT x = 0, y = 0;
  // Type 0 asks for the effective DPI, and a result of 0 is S_OK. Where the function is missing or
  // fails, the screen DC's horizontal DPI stands in for it.
  if (auto get = lookUp<GetDpi>(L"shcore.dll", "GetDpiForMonitor"); get && get(monitor, 0, &x, &y) == 0 && x > 0) {
    m.dpi = x;
  } else if (HDC screen = GetDC(nullptr)) {
    m.dpi = static_cast<uint32_t>(GetDeviceCaps(screen, LOGPIXELSX));
    ReleaseDC(nullptr, screen);
  }
  reinterpret_cast<std::vector<MonitorFacts>*>(list)->push_back(m);
  return TRUE;
}

}  // namespace

SystemFacts currentSystemFacts() {
  SystemFacts facts;
  facts.windowsVersion = windowsVersion();
  facts.codePage = GetACP();
  facts.oemCodePage = GetOEMCP();
  facts.dpiAwareness = dpiAwareness();
  // The callback runs before EnumDisplayMonitors returns, so passing the address of a local's
  // member is sound.
  EnumDisplayMonitors(nullptr, nullptr, addMonitor, reinterpret_cast<LPARAM>(&facts.monitors));
  return facts;
}

std::string systemFactsLine(const SystemFacts& f) {
  std::wstring line = L"Windows " + f.windowsVersion + L", code page " + std::to_wstring(f.codePage) +
                      L", DPI awareness " + f.dpiAwareness + L", monitors:";
  for (const MonitorFacts& m : f.monitors) {
    // DPI is shown as a scale with 96 as 100%: 144 * 100 / 96 gives 150%.
    line += L" " + std::to_wstring(m.width) + L"x" + std::to_wstring(m.height) + L"@" + std::to_wstring(m.left) + L"," +
            std::to_wstring(m.top) + L" " + std::to_wstring(m.dpi * 100 / 96) + L"%" + (m.primary ? L" primary" : L"");
  }
  if (f.monitors.empty()) line += L" none";
  return encodeUtf8(line);
}

}  // namespace qelt
