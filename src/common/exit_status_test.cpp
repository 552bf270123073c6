#include "common/exit_status.h"

#include <gtest/gtest.h>

#include "common/step_names.h"

namespace elvano {
namespace {

// Code 2 is both a rejected command line and a failed configuration upload;
// the trace names the one the run met, from the step that ended it.
TEST(ExitStatusName, TellsTheSharedCodeApartByTheStep) {
  struct Row {
    ExitStatus status;
    const char* step;
    const char* name;
  };
  const Row rows[] = {
      {ExitStatus::ConfigUploadFailed, steps::kApplyConfig, "ConfigUploadFailed"},
      {ExitStatus::CommandLine, steps::kArgValidation, "CommandLine"},
      {ExitStatus::CommandLine, "", "CommandLine"},
      {ExitStatus::CredentialsRefused, steps::kApplyConfig, "CredentialsRefused"},
      {static_cast<ExitStatus>(99), steps::kEnding, "Unknown"},
  };
  for (const Row& row : rows) {
    EXPECT_STREQ(ExitStatusName(row.status, row.step), row.name)
        << ExitCode(row.status) << " during " << row.step;
  }
}

}  // namespace
}  // namespace elvano
