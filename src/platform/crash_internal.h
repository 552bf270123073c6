// The system's half of the crash handler, called by InstallCrashHandler.
#pragma once

namespace elvano::platform {

// The handlers of this system (crash_linux.cpp, crash_win32.cpp).
void InstallPlatformCrashHandler();

}  // namespace elvano::platform
