/*
 * Sets std::terminate to end through FatalExit, then installs the system's own handlers.
 */
#include "platform/crash.h"

#include <exception>

#include "platform/crash_internal.h"

namespace elvano::platform {

void InstallCrashHandler() {
  std::set_terminate([] { FatalExit(); });
  InstallPlatformCrashHandler();
}

}  // namespace elvano::platform
