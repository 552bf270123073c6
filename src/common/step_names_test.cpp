#include "common/step_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace elvano::steps {
namespace {

// The "during" texts scripts read in the JSON lines and the trace's steps:
// a constant that drifts from its text changes the run's output.
TEST(StepNames, AreTheTextsTheOutputPromisesAndAllDistinct) {
  struct Row {
    const char* constant;
    const char* text;
  };
  const Row rows[] = {
      {kInitialization, "initialization"},
      {kShowHelp, "show_help"},
      {kGetHostname, "get_hostname"},
      {kArgValidation, "arg_validation"},
      {kConfigLoad, "config_load"},
      {kDataDirSetup, "data_dir_setup"},
      {kCheckExistingConfig, "check_existing_config"},
      {kInputChoiceOverwriteConfig, "input_choice_overwrite_config"},
      {kInputChoice, "input_choice"},
      {kInputIduser, "input_iduser"},
      {kInputPassword, "input_password"},
      {kInputIdmac, "input_idmac"},
      {kMachineRegistration, "machine_registration"},
      {kWriteMachineCreds, "write_machine_creds"},
      {kSshKeysSync, "ssh_keys_sync"},
      {kWriteSshKeys, "write_ssh_keys"},
      {kApplyConfig, "apply_config"},
      {kEnding, "ending"},
  };
  std::set<std::string> seen;
  for (const Row& row : rows) {
    EXPECT_STREQ(row.constant, row.text);
    EXPECT_TRUE(seen.insert(row.constant).second) << "two steps named " << row.constant;
  }
}

}  // namespace
}  // namespace elvano::steps
