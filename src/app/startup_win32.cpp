// Start-up, in the order the program relies on: the catalog must load before any mode runs, and the
// headless test run ends the process before settings, windows or threads exist. Every error raised
// from the catalog step on is reported once, in the start-up failure box, with exit code 1.
#include <windows.h>
#include <objbase.h>
#include <objidl.h>
#include <gdiplus.h>
#include <shellapi.h>

#include <exception>

#include "app/diagnostics_win32.hpp"
#include "app/startup.hpp"
#include "common/text.hpp"
#include "diag/app_log.hpp"
#include "data/embedded.hpp"
#include "recognition/headless_run.hpp"
#include "state/app_state.hpp"

namespace qelt {

namespace {

// Step 4. GDI+ version 1, all other input fields zero.
bool startGdiplus(ULONG_PTR& token) {
  Gdiplus::GdiplusStartupInput input;
  input.GdiplusVersion = 1;
  input.DebugEventCallback = nullptr;
  input.SuppressBackgroundThread = FALSE;
  input.SuppressExternalCodecs = FALSE;
  return Gdiplus::GdiplusStartup(&token, &input, nullptr) == Gdiplus::Ok;
}

void stopGdiplusAndCom(ULONG_PTR token) {
  Gdiplus::GdiplusShutdown(token);
  CoUninitialize();
}

void showFailureBox(const std::wstring& text) { MessageBoxW(nullptr, text.c_str(), kMessageCaption, MB_ICONERROR); }

// Steps 5 onwards. Returns the exit code of the mode that ran.
int startAndRun(std::span<const unsigned char> catalogBlob) {
  app().catalog = loadBuiltInCatalog(catalogBlob);                 // step 5
  const std::vector<std::wstring> args = commandLineArguments();   // step 6
  if (wantsHeadlessTest(args)) return runHeadlessTest(args[2], args[3]);
  if (wantsDiagnosticsExport(args)) return exportDiagnosticsHeadless(args[2]);
  return startPanel(args);
}

}  // namespace

void makeProcessDpiAware() {
  using SetContext = BOOL(WINAPI*)(HANDLE);
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  auto setContext =
      user32 ? reinterpret_cast<SetContext>(reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")))
             : nullptr;
  if (setContext)
    setContext(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4)));  // per-monitor aware, version 2
  else
    SetProcessDPIAware();
}

HeroCatalog loadBuiltInCatalog(std::span<const unsigned char> blob) {
  return loadHeroCatalog(blob.data(), blob.data() + blob.size());
}

std::vector<std::wstring> commandLineArguments() {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::wstring> args;
  if (argv == nullptr) return args;
  for (int i = 0; i < count; ++i) args.emplace_back(argv[i]);
  LocalFree(argv);
  return args;
}

bool wantsHeadlessTest(const std::vector<std::wstring>& args) {
  return args.size() >= 4 && args[1] == L"--test";
}

std::wstring startupFailureText(const char* utf8Message) {
  return std::wstring(kStartupFailurePrefix) + decodeUtf8(utf8Message ? utf8Message : "");
}

int runProgram(HINSTANCE instance) { return runProgram(instance, data::heroCatalogBlob(), showFailureBox); }

int runProgram(HINSTANCE instance, std::span<const unsigned char> catalogBlob,
               void (*showFailure)(const std::wstring& text)) {
  startDiagnostics(commandLineArguments());
  app().instance = instance;                              // step 1
  makeProcessDpiAware();                                  // step 2
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);      // step 3: the result does not matter
  ULONG_PTR gdiplusToken = 0;
  if (!startGdiplus(gdiplusToken)) return 1;              // step 4: no message
  int code = 1;
  try {
    code = startAndRun(catalogBlob);
  } catch (const std::exception& e) {
    logError("start", std::string("start-up failed: ") + e.what());
    noteShutdownReason("start-up failure");
    showFailure(startupFailureText(e.what()));
    code = 1;
  }
  stopGdiplusAndCom(gdiplusToken);
  stopDiagnostics(code);
  return code;
}

}  // namespace qelt
