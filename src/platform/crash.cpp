#include "platform/crash.h"

#include <exception>

namespace elvano::platform {

void InstallPlatformCrashHandler();  // crash_linux.cpp / crash_win32.cpp

void InstallCrashHandler() {
  std::set_terminate([] { FatalExit(); });
  InstallPlatformCrashHandler();
}

}  // namespace elvano::platform
