#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <initializer_list>

#include "platform/crash.h"
#include "platform/crash_internal.h"

namespace elvano::platform {
namespace {

constexpr char kMessage[] = "FATAL ERROR\n";

extern "C" void OnFatalSignal(int) { FatalExit(); }

}  // namespace

[[noreturn]] void FatalExit() {
  // Only async-signal-safe calls: this also runs inside a signal handler.
  const ssize_t ignored = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  (void)ignored;
  _exit(kFatalExitCode);
}

void InstallPlatformCrashHandler() {
  // No core file, whatever ends the run: the password, the machine token and
  // the private key are in this process's memory. Not dumpable also keeps
  // other processes of the same user from attaching to it, and covers a
  // core pattern that pipes to a collector, which ignores the size limit.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  const struct rlimit no_core {};
  setrlimit(RLIMIT_CORE, &no_core);

  // The handler runs on its own stack so that a stack overflow is caught too.
  static char alternate_stack[64 * 1024];
  stack_t stack{};
  stack.ss_sp = alternate_stack;
  stack.ss_size = sizeof alternate_stack;
  sigaltstack(&stack, nullptr);

  struct sigaction action {};
  action.sa_handler = OnFatalSignal;
  action.sa_flags = SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP}) {
    sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace elvano::platform
