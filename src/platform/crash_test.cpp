#include "platform/crash.h"

#include <gtest/gtest.h>

#include <csignal>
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

}  // namespace
}  // namespace elvano::platform
