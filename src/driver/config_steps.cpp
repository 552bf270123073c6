#include "driver/config_steps.h"

#include <string>
#include <utility>

#include "common/step_names.h"
#include "driver/printer.h"
#include "driver/run_trace.h"
#include "elvanoconfig/config.h"
#include "output/output_text.h"
#include "platform/fs.h"
#include "service/upload.h"
#include "trace/trace.h"
#include "utils/escape.h"

namespace elvano::driver {

using output::OutputText;

namespace {

// The path as the message shows it: the JSON form escapes it by itself, the
// human form gets its control characters escaped here.
std::string shownPath(const RunContext& run) {
  return run.json() ? run.config_path : utils::EscapeControls(run.config_path);
}

// An error about the configuration file, in red on standard error, naming it.
void printFileError(const RunContext& run, const char* key, const char* step,
                    std::string suffix = {}) {
  OutputText{.Translatable = {run.language, "ERRORS", key},
             .Suffix = std::move(suffix),
             .Step = step,
             .Color = output::kRed,
             .JSON = run.json(),
             .ToStderr = true,
             .PlaceholderKey = "%FILE_PATH%",
             .PlaceholderValue = shownPath(run)}
      .Print();
}

}  // namespace

StepOutcome LoadConfigStep(RunContext& run) {
  if (!platform::PathExists(run.config_path)) {
    trace::Event("config_file").Str("path", run.config_path).Str("result", "missing");
    printFileError(run, "CONF_FILE_NOT_FOUND", steps::kArgValidation);
    return StepOutcome::Stop(ExitStatus::ConfigFileNotFound);
  }
  const Printer print{run};
  TraceStep(steps::kConfigLoad);
  print.Progress("LOADING_CONFIG", steps::kConfigLoad);
  Result<elvanoconfig::LoadedConfig> loaded = elvanoconfig::LoadConfigForRun(run.config_path);
  trace::Event("config_check")
      .Str("path", run.config_path)
      .Str("result", loaded ? std::string_view("valid") : std::string_view(loaded.error()));
  if (!loaded) {
    print.Failed(steps::kConfigLoad);
    printFileError(run, "CONFIG_LOAD_ERROR", steps::kConfigLoad, ": " + loaded.error());
    return StepOutcome::Stop(ExitStatus::ConfigFileInvalid);
  }
  print.Ok(steps::kConfigLoad);
  run.config_form = std::move(loaded.value().form);
  return StepOutcome::GoOn();
}

StepOutcome ApplyConfigStep(RunContext& run, const service::Credentials& machine,
                            const transport::HttpsSender& send) {
  const Printer print{run};
  TraceStep(steps::kApplyConfig);
  print.Progress("SENDING_CONFIG", steps::kApplyConfig);
  // The bytes sent are the form the load step built, byte for byte, from its
  // own buffer: the upload is the form's last use.
  Status sent = service::SendConfigForm(std::move(run.config_form), machine, send);
  if (sent) {
    print.Ok(steps::kApplyConfig);
    return StepOutcome::GoOn();
  }
  const ExitStatus status = print.ServiceFailure(
      steps::kApplyConfig, sent.error(), "CONFIG_SEND_ERROR", ExitStatus::ConfigUploadFailed);
  // The machine is registered all the same; say so unless the credentials were refused.
  if (status != ExitStatus::CredentialsRefused) {
    print.Line("INFO", "REGISTER_SUCCESS_CONFIG_ERROR", steps::kApplyConfig, output::kYellow,
               ToStderr::no);
  }
  return StepOutcome::Stop(status);
}

}  // namespace elvano::driver
