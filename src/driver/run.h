// The whole run, from the arguments to the exit code.
#pragma once

#include <string>
#include <vector>

#include "common/exit_status.h"

namespace elvano::driver {

// Returns the status the process ends with.
ExitStatus Run(const std::vector<std::string>& arguments);

}  // namespace elvano::driver
