// The registration sequence: the fixed order of steps after the front.
#pragma once

#include "driver/run_context.h"

namespace elvano::driver {

// Runs the steps in order and returns the exit code of the first failure, or 0.
int RunSequence(RunContext& run);

}  // namespace elvano::driver
