// The records of the run's steps: a catalog key in the run language, a step
// name, a colour and a stream, with the JSON flag following --json.
#pragma once

#include <string>

#include "common/exit_status.h"
#include "driver/run_context.h"
#include "output/output_text.h"
#include "service/error_codes.h"

namespace elvano::driver {

using service::kUnauthorized;

// Whether a line goes to standard error (failures, warnings) or standard
// output, so that every call says which.
enum class ToStderr { no, yes };

struct Printer {
  const RunContext& run;

  void Line(const char* category, const char* key, const char* step, int color, ToStderr to_stderr,
            std::string suffix = "") const {
    output::OutputText{.Translatable = {run.language, category, key},
                       .Suffix = std::move(suffix),
                       .Step = step,
                       .Color = color,
                       .JSON = run.json(),
                       .ToStderr = to_stderr == ToStderr::yes}
        .Print();
  }

  // A progress line that an outcome marker completes.
  void Progress(const char* key, const char* step) const {
    output::OutputText{.Translatable = {run.language, "INFO", key},
                       .Step = step,
                       .JSON = run.json(),
                       .NoNewline = true}
        .Print();
  }

  void Ok(const char* step) const {
    output::OutputText{.Translatable = {run.language, "INFO", "OK"},
                       .Prefix = " ",
                       .Step = step,
                       .Color = output::kGreen,
                       .JSON = run.json()}
        .Print();
  }

  // The red marker exists in human form only.
  void Failed(const char* step) const {
    if (run.json()) return;
    output::OutputText{.Translatable = {run.language, "ERRORS", "FAILED"},
                       .Prefix = " ",
                       .Step = step,
                       .Color = output::kRed}
        .Print();
  }

  // A service failure: refused credentials (CredentialsRefused) or the step's
  // message with the code (`status`).
  ExitStatus ServiceFailure(const char* step, const std::string& code, const char* message_key,
                            ExitStatus status) const {
    Failed(step);
    if (code == kUnauthorized) {
      Line("ERRORS", "INVALID_CREDENTIALS", step, output::kYellow, ToStderr::yes);
      return ExitStatus::CredentialsRefused;
    }
    Line("ERRORS", message_key, step, output::kRed, ToStderr::yes, ": " + code);
    return status;
  }
};

}  // namespace elvano::driver
