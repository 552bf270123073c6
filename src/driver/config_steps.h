// The two steps of a run given a backup configuration: "config_load" before
// anything is asked, written or sent, and "apply_config" after the key files.
#pragma once

#include <string>

#include "driver/run_context.h"
#include "transport/https.h"

namespace elvano::driver {

// Tests, loads, checks and converts the file once. Returns the exit code to
// end with (34, 35), or -1 to go on with the configuration in the run.
int LoadConfigStep(RunContext& run);

// Uploads the form built by the load step with the machine's credentials.
// Returns the exit code to end with (40, 2), or -1 to go on.
int ApplyConfigStep(const RunContext& run, const std::string& login, const std::string& token,
                    const transport::HttpsSender& send);

}  // namespace elvano::driver
