#include "driver/sequence.h"

#include "driver/printer.h"
#include "globals/globals.h"
#include "input/input.h"
#include "localconfig/localconfig.h"
#include "output/output_text.h"
#include "registration/register_machine.h"
#include "service/keys.h"

namespace elvano::driver {
namespace {

using output::OutputText;

// Existing configuration: decides whether the run goes on. Returns an exit code
// to end with, or -1 to go on; `replace` tells whether an earlier installation
// is being replaced.
int CheckExistingConfiguration(const RunContext& run, const Printer& print, bool& replace) {
  replace = false;
  if (!localconfig::IsConfigExists()) return -1;
  if (!run.yes) {
    if (run.mode != Mode::Interactive) {
      print.Line("INFO", "CANCELLED_CONFIG_EXISTS", "check_existing_config", output::kYellow, true);
      return 4;
    }
    Result<bool> agreed =
        input::GetChoice(input::MakeQuestion(run.language, "INFO", "CONFIG_EXISTS",
                                             "input_choice_overwrite_config", output::kYellow),
                         /*default_answer=*/false);
    if (!agreed) return 13;
    if (!agreed.value()) {
      print.Line("INFO", "CANCELLED", "check_existing_config", output::kNone, false);
      return 0;
    }
  }
  print.Line("INFO", "OVERWRITING_CONFIG", "check_existing_config", output::kCyan, false);
  replace = true;
  return -1;
}

bool CreateFolders(const Printer& print) {
  if (localconfig::CreateDataDirectories(globals::GetDataDir())) return true;
  print.Line("ERRORS", "DATA_DIR_CREATION_FAILED", "data_dir_setup", output::kRed, true);
  return false;
}

}  // namespace

int RunSequence(RunContext& run, const SequenceHooks& hooks) {
  const Printer print{run};
  registration::Registration& request = run.request;

  if (hooks.load_config) {
    if (const int exit_code = hooks.load_config(run); exit_code >= 0) return exit_code;
  }

  bool replace = false;
  if (const int exit_code = CheckExistingConfiguration(run, print, replace); exit_code >= 0) {
    return exit_code;
  }
  const bool legacy = replace && localconfig::IsLegacyInstall();

  if (run.mode == Mode::Interactive && !input::getInteractiveValues(request, run.language)) {
    return 13;
  }

  if (!request.CheckPassword()) {
    print.Line("ERRORS", "INVALID_PASSWORD", "arg_validation", output::kYellow, true);
    return 32;
  }

  if (!CreateFolders(print)) return 60;

  print.Progress("MACHINE_REGISTRATION", "machine_registration");
  Result<registration::MachineCredentials> machine =
      registration::RegisterMachine(request, hooks.send, hooks.system_info);
  if (!machine) {
    return print.ServiceFailure("machine_registration", machine.error(), "MAC_REGISTER_ERROR", 50);
  }
  print.Ok("machine_registration");
  const registration::MachineCredentials& credentials = machine.value();

  // The new credentials replace the earlier ones in one step, so that whatever
  // fails, and whenever the run is killed, one of the two is in place; what
  // the earlier installation kept beside them goes only after that.
  if (Status written = localconfig::WriteMachineCreds(credentials.login, credentials.token.view());
      !written) {
    print.Line("ERRORS", "MAC_CREDS_FILE_ERROR", "write_machine_creds", output::kRed, true,
               ": " + written.error());
    return 61;
  }
  if (legacy) (void)localconfig::RemoveLegacyFiles();

  print.Progress("KEYS_SYNC", "ssh_keys_sync");
  Result<service::KeyPair> keys =
      service::GenerateKeys(credentials.login, credentials.token.str(), hooks.send);
  if (!keys) return print.ServiceFailure("ssh_keys_sync", keys.error(), "KEYS_SYNC_ERROR", 51);
  print.Ok("ssh_keys_sync");

  if (Status written =
          localconfig::WriteSSHKeys(keys.value().public_key, keys.value().private_key.view());
      !written) {
    print.Line("ERRORS", "SSH_KEYS_FILE_ERROR", "write_ssh_keys", output::kRed, true,
               ": " + written.error());
    return 62;
  }

  if (hooks.upload_config) {
    if (const int exit_code = hooks.upload_config(run, credentials.login, credentials.token.str());
        exit_code >= 0) {
      return exit_code;
    }
  }

  OutputText{.Translatable = {run.language, "INFO", "REGISTRATION_SUCCESS"},
             .Step = "ending",
             .Color = output::kGreen,
             .JSON = run.json,
             .PlaceholderKey = "%HOSTNAME%",
             .PlaceholderValue = request.Idmac}
      .Print();
  if (!run.json && run.config_path.empty()) {
    OutputText{
        .Translatable = {run.language, "INFO", "END_MESSAGE"}, .Prefix = "\n", .Step = "ending"}
        .Print();
  }
  return 0;
}

}  // namespace elvano::driver
