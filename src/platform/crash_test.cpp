#include "platform/crash.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>

namespace elvano::platform {
namespace {

// Each fault runs in a child process; the handler must turn it into the one
// line and exit code 10, whatever the fault.
TEST(CrashHandlerDeathTest, FaultsEndWithFatalErrorAndCode10) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto crash_with = [](int signal_number) {
    InstallCrashHandler();
    std::raise(signal_number);
  };
  for (int signal_number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    EXPECT_EXIT(crash_with(signal_number), ::testing::ExitedWithCode(10), "^FATAL ERROR\n$")
        << signal_number;
  }
  EXPECT_EXIT(
      {
        InstallCrashHandler();
        std::terminate();
      },
      ::testing::ExitedWithCode(10), "^FATAL ERROR\n$");
}

// A password, token or private key in memory must never reach a core file: once
// the handler is installed the process is not dumpable and may not write one.
TEST(CrashHandlerDeathTest, LeavesNoMemoryImage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        InstallCrashHandler();
        struct rlimit core {};
        const bool no_core =
            getrlimit(RLIMIT_CORE, &core) == 0 && core.rlim_cur == 0 && core.rlim_max == 0;
        std::_Exit((prctl(PR_GET_DUMPABLE) == 0 ? 0 : 1) | (no_core ? 0 : 2));
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace elvano::platform
