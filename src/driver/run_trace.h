// The support trace of one run, as the driver writes it: started from
// ELVANO_TRACE before anything else, then each step as it starts and ends,
// and the exit status. Nothing here changes what the run prints or returns.
#pragma once

#include <string>

#include "common/exit_status.h"

namespace elvano::driver {

// Starts the trace when ELVANO_TRACE names a file; its lines are held until
// OpenRunTrace knows where the trace must not go. The first event gives the
// version and the system.
void StartRunTrace();

// Opens the trace file (see platform::TraceFile), refusing one that is the
// configuration file `config_path` (empty: none) or lies in the data folder
// `data_dir`, and writes the lines held so far. When it cannot be opened, the
// run goes on without a trace. Once per run; EndRunTrace does it for a run
// that ends before (with no configuration file).
void OpenRunTrace(const std::string& config_path, const std::string& data_dir);

// Ends the step under way (as done) and starts `step`, under which the events
// that follow are written. The same step twice in a row is one step.
void TraceStep(const char* step);

// Ends the step under way with the run's outcome, writes the exit status by
// name and number, and stops the trace.
void EndRunTrace(ExitStatus status);

}  // namespace elvano::driver
