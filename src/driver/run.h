// The whole run, from the arguments to the exit code.
#pragma once

#include "common/exit_status.h"
#include "platform/command_line.h"

namespace elvano::driver {

// Returns the status the process ends with. The arguments are dropped, and so
// wiped, once the options are read.
ExitStatus Run(platform::Arguments arguments);

}  // namespace elvano::driver
