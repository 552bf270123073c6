/*
 * Runs the process from its arguments to its exit status. The trace starts before anything else
 * and ends with the final status. Between them, the steps decide colour, set the data folder and
 * language, read the options through RunFront, and hand the resulting RunContext to RunSequence.
 */
#include "driver/run.h"

#include <utility>
#include <variant>

#include "common/step_names.h"
#include "driver/front.h"
#include "driver/run_trace.h"
#include "driver/sequence.h"
#include "globals/globals.h"
#include "localize/language.h"
#include "output/output_text.h"
#include "trace/trace.h"

namespace elvano::driver {

namespace {

ExitStatus runSteps(platform::Arguments arguments) {
  output::DecideColor();
  globals::InitDataDir();
  trace::Event("data_dir").Str("path", globals::GetDataDir());
  const std::string language = localize::GetLanguage();
  TraceStep(steps::kArgValidation);
  FrontOutcome front = RunFront(arguments.list(), language, SystemSources());
  arguments = platform::Arguments();  // the rest of the run reads no argument
  // A front that already ended the run returns its status, and the sequence never runs.
  if (const ExitStatus* ended = std::get_if<ExitStatus>(&front)) return *ended;
  return RunSequence(std::get<RunContext>(front), SequenceHooks{});
}

}  // namespace

ExitStatus Run(platform::Arguments arguments) {
  StartRunTrace();
  const ExitStatus status = runSteps(std::move(arguments));
  EndRunTrace(status);
  return status;
}

}  // namespace elvano::driver
