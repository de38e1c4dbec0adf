// How it works: every kind of crash ends in handleCrash with the exception's
// pointers (for the C runtime's and the C++ runtime's handlers, a record made
// from the calling thread's own context). The first crashing thread hands the
// work to a new thread, which has a whole stack of its own (a stack overflow
// leaves the crashing one next to none), and waits for it; any later crash
// waits for the process to end. The helper writes the log's queue and the
// crash line, then the dump; the crashing thread then ends the process.
#include "diag/crash_dump_win32.hpp"

#include <windows.h>
#include <dbghelp.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "common/text.hpp"
#include "diag/app_log.hpp"
#include "diag/crash_files.hpp"
#include "diag/version.hpp"

namespace qelt {
namespace {

using WriteDumpFunction = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE, PMINIDUMP_EXCEPTION_INFORMATION,
                                        PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION);

// Our own exception codes for the crashes that are not structured exceptions.
constexpr DWORD kTerminateCode = 0xE0000001;
constexpr DWORD kInvalidParameterCode = 0xE0000002;
constexpr DWORD kPureCallCode = 0xE0000003;
constexpr DWORD kAbortCode = 0xE0000004;
constexpr DWORD kTimerExceptionSuppression = 7;  // UOI_TIMERPROC_EXCEPTION_SUPPRESSION

std::wstring crashFolder;
WriteDumpFunction writeDumpFunction = nullptr;
LONG crashEntered = 0;

struct CrashJob {
  EXCEPTION_POINTERS* pointers;
  DWORD threadId;
  const char* detail;
};

const char* exceptionName(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION: return "access violation";
    case EXCEPTION_STACK_OVERFLOW: return "stack overflow";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return "illegal instruction";
    case EXCEPTION_PRIV_INSTRUCTION: return "privileged instruction";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return "integer division by zero";
    case EXCEPTION_IN_PAGE_ERROR: return "in-page error";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED: return "array bounds exceeded";
    case EXCEPTION_DATATYPE_MISALIGNMENT: return "misaligned data";
    case 0xC0000374: return "heap corruption";
    case 0xC0000409: return "stack buffer overrun";
    case kTerminateCode: return "std::terminate";
    case kInvalidParameterCode: return "invalid C runtime parameter";
    case kPureCallCode: return "pure virtual call";
    case kAbortCode: return "abort";
  }
  return "exception";
}

// "qelt-swap.exe+0x1a2b", or the bare address outside every module.
std::string describeAddress(const void* address) {
  char text[300];
  HMODULE module = nullptr;
  wchar_t path[MAX_PATH] = {};
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         static_cast<LPCWSTR>(address), &module) &&
      GetModuleFileNameW(module, path, MAX_PATH) > 0) {
    const wchar_t* name = wcsrchr(path, L'\\');
    std::snprintf(text, sizeof text, "%s+0x%llx", encodeUtf8(name ? name + 1 : path).c_str(),
                  static_cast<unsigned long long>(static_cast<const char*>(address) - reinterpret_cast<const char*>(module)));
  } else {
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(address)));
  }
  return text;
}

bool writeDump(const CrashJob& job, const std::wstring& path, DWORD& error) {
  error = 0;
  if (!writeDumpFunction) {
    error = ERROR_PROC_NOT_FOUND;
    return false;
  }
  CreateDirectoryW(crashFolder.c_str(), nullptr);
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    return false;
  }
  MINIDUMP_EXCEPTION_INFORMATION info{job.threadId, job.pointers, FALSE};
  const auto type = static_cast<MINIDUMP_TYPE>(MiniDumpNormal | MiniDumpWithThreadInfo | MiniDumpWithUnloadedModules);
  const bool ok = writeDumpFunction(GetCurrentProcess(), GetCurrentProcessId(), file, type, &info, nullptr, nullptr);
  if (!ok) error = GetLastError();
  CloseHandle(file);
  if (!ok) DeleteFileW(path.c_str());
  return ok;
}

void reportAndDump(const CrashJob& job) {
  const EXCEPTION_RECORD* record = job.pointers->ExceptionRecord;
  const std::wstring name = crashDumpName(programVersion(), platform::localTimeNow());
  const std::wstring path = crashFolder + L"\\" + name;
  char line[1024];
  std::snprintf(line, sizeof line, "%s (0x%08lX) at %s on thread %lu%s%s; writing %s", exceptionName(record->ExceptionCode),
                static_cast<unsigned long>(record->ExceptionCode), describeAddress(record->ExceptionAddress).c_str(),
                static_cast<unsigned long>(job.threadId), job.detail[0] ? ": " : "", job.detail, encodeUtf8(name).c_str());
  appLog().flushForCrash("crash", line, std::chrono::milliseconds(1000));
  DWORD error = 0;
  if (!writeDump(job, path, error)) {
    std::snprintf(line, sizeof line, "the crash dump could not be written (error %lu)", static_cast<unsigned long>(error));
    appLog().flushForCrash("crash", line, std::chrono::milliseconds(0));
  }
}

// Whoever takes the job first does it: the helper, or the crashing thread when the helper does not start.
LONG jobTaken = 0;

bool takeJob(const CrashJob& job) {
  if (InterlockedExchange(&jobTaken, 1) != 0) return false;
  reportAndDump(job);
  return true;
}

DWORD WINAPI crashHelper(void* parameter) {
  takeJob(*static_cast<CrashJob*>(parameter));
  return 0;
}

[[noreturn]] void handleCrash(EXCEPTION_POINTERS* pointers, const char* detail) {
  if (InterlockedExchange(&crashEntered, 1) != 0) {
    for (;;) Sleep(INFINITE);  // the first crash ends the process
  }
  CrashJob job{pointers, GetCurrentThreadId(), detail};
  HANDLE helper = CreateThread(nullptr, 1 << 20, crashHelper, &job, 0, nullptr);
  // A helper that has not started within 10 s never will (this thread holds the loader's lock); one
  // that has may take its time: a dump under Wine takes half a minute.
  for (int i = 0; helper && i < 100 && InterlockedCompareExchange(&jobTaken, 0, 0) == 0; ++i) Sleep(100);
  if (!takeJob(job) && helper) WaitForSingleObject(helper, INFINITE);
  TerminateProcess(GetCurrentProcess(), pointers->ExceptionRecord->ExceptionCode);
  for (;;) Sleep(INFINITE);
}

// A crash that is not a structured exception, recorded at the caller's place.
[[noreturn]] void crashHere(DWORD code, const char* detail) {
  CONTEXT context{};
  RtlCaptureContext(&context);
  EXCEPTION_RECORD record{};
  record.ExceptionCode = code;
  record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
  record.ExceptionAddress = reinterpret_cast<void*>(context.Rip);
  EXCEPTION_POINTERS pointers{&record, &context};
  handleCrash(&pointers, detail);
}

LONG WINAPI onUnhandledException(EXCEPTION_POINTERS* pointers) { handleCrash(pointers, ""); }

[[noreturn]] void onTerminate() {
  static char detail[600];
  std::snprintf(detail, sizeof detail, "no exception in flight");
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      std::snprintf(detail, sizeof detail, "uncaught exception: %s", e.what());
    } catch (...) {
      std::snprintf(detail, sizeof detail, "uncaught exception of an unknown type");
    }
  }
  crashHere(kTerminateCode, detail);
}

void onInvalidParameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned, uintptr_t) {
  crashHere(kInvalidParameterCode, "");
}

void onPureCall() { crashHere(kPureCallCode, ""); }

void onAbort(int) { crashHere(kAbortCode, ""); }

}  // namespace

void installCrashHandlers(const std::wstring& folder) {
  crashFolder = folder;
  wchar_t system[MAX_PATH] = {};
  const UINT n = GetSystemDirectoryW(system, MAX_PATH);
  if (n > 0 && n < MAX_PATH) {
    HMODULE dbghelp = LoadLibraryW((std::wstring(system) + L"\\dbghelp.dll").c_str());
    if (dbghelp) {
      writeDumpFunction =
          reinterpret_cast<WriteDumpFunction>(reinterpret_cast<void*>(GetProcAddress(dbghelp, "MiniDumpWriteDump")));
    }
  }
  SetUnhandledExceptionFilter(onUnhandledException);
  std::set_terminate(onTerminate);
  _set_invalid_parameter_handler(onInvalidParameter);
  _set_purecall_handler(onPureCall);
  std::signal(SIGABRT, onAbort);
  // Exceptions in timer callbacks would otherwise be swallowed, leaving the program in an unknown state.
  BOOL suppress = FALSE;
  SetUserObjectInformationW(GetCurrentProcess(), kTimerExceptionSuppression, &suppress, sizeof suppress);
}

void faultForTest() {
  static volatile uintptr_t address = 0;  // not known to be null at compile time: a real store, not a trap
  *reinterpret_cast<volatile int*>(address) = 1;
  std::abort();
}

}  // namespace qelt
