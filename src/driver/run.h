// The whole run, from the arguments to the exit code.
#pragma once

#include <string>
#include <vector>

namespace elvano::driver {

// Returns the process exit code.
int Run(const std::vector<std::string>& arguments);

}  // namespace elvano::driver
