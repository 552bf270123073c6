#include "driver/config_steps.h"

#include "elvanoconfig/config.h"
#include "output/output_text.h"
#include "platform/fs.h"

namespace elvano::driver {
namespace {

using output::OutputText;

void Outcome(const RunContext& run, bool ok, const char* step) {
  if (ok) {
    OutputText{.Translatable = {run.language, "INFO", "OK"},
               .Prefix = " ",
               .Step = step,
               .Color = output::kGreen,
               .JSON = run.json}
        .Print();
  } else if (!run.json) {
    OutputText{.Translatable = {run.language, "ERRORS", "FAILED"},
               .Prefix = " ",
               .Step = step,
               .Color = output::kRed}
        .Print();
  }
}

}  // namespace

int LoadConfigStep(RunContext& run) {
  if (!platform::PathExists(run.config_path)) {
    OutputText{.Translatable = {run.language, "ERRORS", "CONF_FILE_NOT_FOUND"},
               .Step = "arg_validation",
               .Color = output::kRed,
               .JSON = run.json,
               .ToStderr = true,
               .PlaceholderKey = "%FILE_PATH%",
               .PlaceholderValue = run.config_path}
        .Print();
    return 34;
  }
  OutputText{.Translatable = {run.language, "INFO", "LOADING_CONFIG"},
             .Step = "config_load",
             .JSON = run.json,
             .NoNewline = true}
      .Print();
  Result<elvanoconfig::LoadedConfig> loaded = elvanoconfig::LoadConfigForRun(run.config_path);
  Outcome(run, loaded.ok(), "config_load");
  if (!loaded) {
    OutputText{.Translatable = {run.language, "ERRORS", "CONFIG_LOAD_ERROR"},
               .Suffix = ": " + loaded.error(),
               .Step = "config_load",
               .Color = output::kRed,
               .JSON = run.json,
               .ToStderr = true,
               .PlaceholderKey = "%FILE_PATH%",
               .PlaceholderValue = run.config_path}
        .Print();
    return 35;
  }
  run.request.Config = loaded.value().config;
  run.config_form = std::move(loaded.value().form);
  return -1;
}

int ApplyConfigStep(const RunContext& run, const std::string& login, const std::string& token,
                    const platform::HttpsSender& send) {
  OutputText{.Translatable = {run.language, "INFO", "SENDING_CONFIG"},
             .Step = "apply_config",
             .JSON = run.json,
             .NoNewline = true}
      .Print();
  // The bytes sent are the form the load step built, byte for byte.
  Status sent = elvanoconfig::SendConfigForm(run.config_form, login, token, send);
  Outcome(run, sent.ok(), "apply_config");
  if (sent) return -1;
  if (sent.error() == "ERR_UNAUTHORIZED") {
    OutputText{.Translatable = {run.language, "ERRORS", "INVALID_CREDENTIALS"},
               .Step = "apply_config",
               .Color = output::kYellow,
               .JSON = run.json,
               .ToStderr = true}
        .Print();
    return 40;
  }
  OutputText{.Translatable = {run.language, "ERRORS", "CONFIG_SEND_ERROR"},
             .Suffix = ": " + sent.error(),
             .Step = "apply_config",
             .Color = output::kRed,
             .JSON = run.json,
             .ToStderr = true}
      .Print();
  OutputText{.Translatable = {run.language, "INFO", "REGISTER_SUCCESS_CONFIG_ERROR"},
             .Step = "apply_config",
             .Color = output::kYellow,
             .JSON = run.json}
      .Print();
  return 2;
}

}  // namespace elvano::driver
