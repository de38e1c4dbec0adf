// Crash dumps: an unhandled structured exception on any thread, std::terminate,
// an invalid C runtime parameter, a pure virtual call or abort() flushes the
// log with one line about the crash, writes a minidump with thread information
// to <folder>\qelt-swap-<version>-<yyyymmdd-hhmmss>.dmp and ends the process.
#pragma once
#include <string>

namespace qelt {

// dbghelp.dll is loaded here, from the system folder, so a crash needs no loading.
void installCrashHandlers(const std::wstring& crashFolder);

// A real access violation on the calling thread, for the tests of all this.
[[noreturn]] void faultForTest();

}  // namespace qelt
