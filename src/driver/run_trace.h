// The support trace of one run, as the driver writes it: started from
// ELVANO_TRACE before anything else, then each step as it starts and ends,
// and the exit status. Nothing here changes what the run prints or returns.
#pragma once

#include "common/exit_status.h"

namespace elvano::driver {

// Starts the trace when ELVANO_TRACE names a file that can be opened (see
// platform::TraceFile); otherwise the run goes on without one. The first
// event gives the version and the system.
void StartRunTrace();

// Ends the step under way (as done) and starts `step`, under which the events
// that follow are written. The same step twice in a row is one step.
void TraceStep(const char* step);

// Ends the step under way with the run's outcome, writes the exit status by
// name and number, and stops the trace.
void EndRunTrace(ExitStatus status);

// The enumerator's name ("CredentialsRefused"); the code that two outcomes
// share is told apart by the step that ended the run.
const char* ExitStatusName(ExitStatus status, const char* step);

}  // namespace elvano::driver
