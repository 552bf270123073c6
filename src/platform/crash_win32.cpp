#include <windows.h>

#include <csignal>

#include "platform/crash.h"
#include "platform/crash_internal.h"
#include "platform/system_win32.h"

namespace elvano::platform {
namespace {

LONG WINAPI onUnhandledException(EXCEPTION_POINTERS*) { FatalExit(); }

extern "C" void OnAbort(int) { FatalExit(); }

// WER_FAULT_REPORTING_FLAG_NOHEAP of werapi.h, which mingw-w64's copy leaves out.
constexpr DWORD kWerNoHeap = 0x1;

// Windows Error Reporting would otherwise write a dump of this process, its
// secrets included, for a fault that bypasses the handlers (a fast-fail, a
// corrupted stack). SEM_NOGPFAULTERRORBOX keeps error reporting from being
// invoked; should a report still be made, it leaves the heap out. Nothing is
// written to the machine's or the user's settings for it. WerSetFlags exists
// since Vista and is looked up at run time so that the program imports
// nothing beyond the system's usual DLLs.
void keepOutOfErrorReports() {
  HRESULT(WINAPI * set_flags)(DWORD) = nullptr;
  if (BindFunction(GetModuleHandleW(L"kernel32.dll"), "WerSetFlags", set_flags)) {
    set_flags(kWerNoHeap);
  }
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
  SetUnhandledExceptionFilter(onUnhandledException);
  keepOutOfErrorReports();
}

}  // namespace elvano::platform
