// The two steps of a run given a backup configuration: "config_load" before
// anything is asked, written or sent, and "apply_config" after the key files.
#pragma once

#include <string>

#include "common/exit_status.h"
#include "driver/run_context.h"
#include "service/credentials.h"
#include "transport/https.h"

namespace elvano::driver {

// Tests, loads, checks and converts the file once. Ends the run with
// ConfigFileNotFound or ConfigFileInvalid, or goes on with the configuration
// in the run.
StepOutcome LoadConfigStep(RunContext& run);

// Uploads the form built by the load step with the machine's credentials,
// handing it over to the request (the run keeps no copy of it).
// Ends the run with CredentialsRefused or ConfigUploadFailed, or goes on.
StepOutcome ApplyConfigStep(RunContext& run, const service::Credentials& machine,
                            const transport::HttpsSender& send);

}  // namespace elvano::driver
