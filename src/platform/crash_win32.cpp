#include <windows.h>

#include <csignal>

#include "platform/crash.h"

namespace elvano::platform {
namespace {

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS*) { FatalExit(); }

extern "C" void OnAbort(int) { FatalExit(); }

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
}

}  // namespace elvano::platform
