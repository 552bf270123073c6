// The last resort: any fault that escapes the run ends with "FATAL ERROR" on
// standard error and exit code 10, never a core dump text, a stack trace or a
// dialog box.
#pragma once

#include "common/exit_status.h"

namespace elvano::platform {

inline constexpr int kFatalExitCode = ExitCode(ExitStatus::Fatal);

// Installs the handlers for fatal signals (POSIX) or unhandled exceptions and
// error dialogs (Windows), and for std::terminate. Called first thing, before
// any secret is read: it also keeps the process from leaving a memory image
// behind (POSIX: not dumpable, core size limit 0; Windows: no error-report
// dump of this process).
void InstallCrashHandler();

// Writes "FATAL ERROR\n" to standard error and ends the process with code 10.
[[noreturn]] void FatalExit();

}  // namespace elvano::platform
