#include "driver/run.h"
#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/crash.h"

int main(int argc, char** argv) {
  // Before anything is opened: no file of the run may become a standard stream.
  if (!elvano::platform::OpenStandardStreams()) elvano::platform::FatalExit();
  elvano::platform::InstallCrashHandler();
  elvano::platform::KeepRunningWhenOutputCloses();
  try {
    return elvano::ExitCode(
        elvano::driver::Run(elvano::platform::CommandLineArguments(argc, argv)));
  } catch (...) {
    elvano::platform::FatalExit();
  }
}
