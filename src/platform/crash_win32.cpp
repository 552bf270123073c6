#include <windows.h>

#include <csignal>
#include <string>
#include <string_view>

#include "platform/crash.h"

namespace elvano::platform {
namespace {

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS*) { FatalExit(); }

extern "C" void OnAbort(int) { FatalExit(); }

// WER_FAULT_REPORTING_FLAG_NOHEAP of werapi.h, which mingw-w64's copy leaves out.
constexpr DWORD kWerNoHeap = 0x1;

template <class Function>
Function Lookup(HMODULE module, const char* name) {
  if (module == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The file name of this program, as error reporting keys its exclusions.
std::wstring ProgramFileName() {
  wchar_t path[MAX_PATH + 1] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return {};
  const std::wstring_view full(path, length);
  const std::size_t separator = full.find_last_of(L"\\/");
  return std::wstring(separator == std::wstring_view::npos ? full : full.substr(separator + 1));
}

// Windows Error Reporting would otherwise write a dump of this process, its
// secrets included, for a fault that bypasses the handlers (a fast-fail, a
// corrupted stack). Both calls exist since Vista and are looked up at run
// time so that the program imports nothing beyond the system's usual DLLs.
void KeepOutOfErrorReports() {
  using SetFlags = HRESULT(WINAPI*)(DWORD);
  using AddExcluded = HRESULT(WINAPI*)(PCWSTR, BOOL);
  // No heap in any report that is still made.
  if (const auto set_flags = Lookup<SetFlags>(GetModuleHandleW(L"kernel32.dll"), "WerSetFlags")) {
    set_flags(kWerNoHeap);
  }
  // And no report, nor dump, of this program for the user running it.
  const std::wstring name = ProgramFileName();
  HMODULE wer = LoadLibraryExW(L"wer.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (const auto exclude = Lookup<AddExcluded>(wer, "WerAddExcludedApplication");
      exclude != nullptr && !name.empty()) {
    exclude(name.c_str(), FALSE);
  }
  if (wer != nullptr) FreeLibrary(wer);
}

}  // namespace

[[noreturn]] void FatalExit() {
  static const char kMessage[] = "FATAL ERROR\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), kMessage, sizeof kMessage - 1, &written, nullptr);
  ExitProcess(kFatalExitCode);
}

void InstallPlatformCrashHandler() {
  // No "program has stopped working" box, no critical-error box, no abort() box.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  std::signal(SIGABRT, OnAbort);  // abort() ends here instead of in the runtime's message box
  SetUnhandledExceptionFilter(OnUnhandledException);
  KeepOutOfErrorReports();
}

}  // namespace elvano::platform
