#include "driver/run.h"
#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/crash.h"

int main(int argc, char** argv) {
  elvano::platform::InstallCrashHandler();
  elvano::platform::KeepRunningWhenOutputCloses();
  try {
    return elvano::ExitCode(
        elvano::driver::Run(elvano::platform::CommandLineArguments(argc, argv)));
  } catch (...) {
    elvano::platform::FatalExit();
  }
}
