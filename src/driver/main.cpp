#include <exception>
#include <string>
#include <vector>

#include "driver/run.h"
#include "platform/console.h"
#include "platform/crash.h"

int main(int argc, char** argv) {
  elvano::platform::InstallCrashHandler();
  elvano::platform::KeepRunningWhenOutputCloses();
  try {
    return elvano::driver::Run(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  } catch (...) {
    elvano::platform::FatalExit();
  }
}
