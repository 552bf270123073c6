#include "driver/sequence.h"

#include <optional>
#include <utility>

#include "driver/config_steps.h"
#include "driver/printer.h"
#include "driver/questions.h"
#include "driver/run_trace.h"
#include "globals/globals.h"
#include "input/input.h"
#include "localconfig/localconfig.h"
#include "output/output_text.h"
#include "platform/fs.h"
#include "service/credentials.h"
#include "service/keys.h"
#include "service/register_machine.h"

namespace elvano::driver {
namespace {

using output::OutputText;

void folderFailure(const Printer& print) {
  print.Line("ERRORS", "DATA_DIR_CREATION_FAILED", "data_dir_setup", output::kRed, true);
}

// The replacement question of interactive mode: goes on when the user agreed;
// a declined replacement ends the run with Success.
StepOutcome askToReplace(const RunContext& run, const Printer& print) {
  Result<bool> agreed =
      input::GetChoice(input::MakeQuestion(run.language, "INFO", "CONFIG_EXISTS",
                                           "input_choice_overwrite_config", output::kYellow),
                       /*default_answer=*/false);
  if (!agreed) return ExitStatus::ConsoleInputUnreadable;
  if (!agreed.value()) {
    print.Line("INFO", "CANCELLED", "check_existing_config", output::kNone, false);
    return ExitStatus::Success;
  }
  print.Line("INFO", "OVERWRITING_CONFIG", "check_existing_config", output::kCyan, false);
  return kGoOn;
}

// What the run found, holding the data directory, and what it may do.
struct Hold {
  std::optional<platform::Folder> folder;  // held until the run ends
  bool replace = false;                    // an existing configuration is replaced
};

// Takes the data directory and looks for an existing configuration, until the
// run may go on or must end. `agreed` tells whether replacing one is agreed
// already (--yes, or a yes answered before), `told` whether that was printed.
// An interactive run that finds a configuration it was not asked about lets
// go before asking, and looks again afterwards.
StepOutcome holdDataDirectory(const RunContext& run, const Printer& print,
                              const SequenceHooks& hooks, bool agreed, bool told, Hold& hold) {
  for (;;) {
    TraceStep("data_dir_setup");
    Result<platform::Folder> held =
        localconfig::LockDataDirectory(globals::GetDataDir(), hooks.data_dir_lock_wait);
    if (!held || !localconfig::CheckDataFolders(globals::GetDataDir())) {
      folderFailure(print);
      return ExitStatus::DataFolderUnusable;
    }
    hold.folder.emplace(std::move(held).value());
    TraceStep("check_existing_config");
    if (!localconfig::IsConfigExists()) {
      hold.replace = false;
      return kGoOn;
    }
    if (agreed) {
      if (!told) {
        print.Line("INFO", "OVERWRITING_CONFIG", "check_existing_config", output::kCyan, false);
      }
      hold.replace = true;
      return kGoOn;
    }
    if (run.mode != Mode::Interactive) {
      print.Line("INFO", "CANCELLED_CONFIG_EXISTS", "check_existing_config", output::kYellow, true);
      return ExitStatus::ConfigExists;
    }
    hold.folder.reset();
    if (const StepOutcome ended = askToReplace(run, print)) return ended;
    agreed = told = true;
  }
}

bool createFolders(const Printer& print) {
  TraceStep("data_dir_setup");
  if (localconfig::CreateDataDirectories(globals::GetDataDir())) return true;
  folderFailure(print);
  return false;
}

// The key pair fetched with the machine's credentials and written to the key
// files. The private key is wiped when this returns: its file is its last use.
StepOutcome syncKeys(const Printer& print, const service::Credentials& machine,
                     const SequenceHooks& hooks) {
  TraceStep("ssh_keys_sync");
  print.Progress("KEYS_SYNC", "ssh_keys_sync");
  Result<service::KeyPair> keys = service::GenerateKeys(machine, hooks.send);
  if (!keys) {
    return print.ServiceFailure("ssh_keys_sync", keys.error(), "KEYS_SYNC_ERROR",
                                ExitStatus::KeyPairFailed);
  }
  print.Ok("ssh_keys_sync");

  TraceStep("write_ssh_keys");
  if (Status written =
          localconfig::WriteSSHKeys(keys.value().public_key, keys.value().private_key.view());
      !written) {
    print.Line("ERRORS", "SSH_KEYS_FILE_ERROR", "write_ssh_keys", output::kRed, true,
               ": " + written.error());
    return ExitStatus::KeyFilesUnwritable;
  }
  return kGoOn;
}

// Everything the machine's credentials serve once the service has given them:
// the credentials file, the key pair and the configuration upload. They are
// wiped when the caller drops them, after this, their last use.
StepOutcome useMachineCredentials(const RunContext& run, const Printer& print,
                                  const SequenceHooks& hooks, const service::Credentials& machine,
                                  bool legacy) {
  // The new credentials replace the earlier ones in one step, so that whatever
  // fails, and whenever the run is killed, one of the two is in place; what
  // the earlier installation kept beside them goes only after that.
  TraceStep("write_machine_creds");
  if (Status written = localconfig::WriteMachineCreds(machine.login, machine.secret.view());
      !written) {
    print.Line("ERRORS", "MAC_CREDS_FILE_ERROR", "write_machine_creds", output::kRed, true,
               ": " + written.error());
    return ExitStatus::CredentialsFileUnwritable;
  }
  if (legacy) (void)localconfig::RemoveLegacyFiles();

  if (const StepOutcome ended = syncKeys(print, machine, hooks)) return ended;

  if (!run.config_path.empty()) {
    if (const StepOutcome failed = ApplyConfigStep(run, machine, hooks.send)) return failed;
  }
  return kGoOn;
}

}  // namespace

ExitStatus RunSequence(RunContext& run, const SequenceHooks& hooks) {
  const Printer print{run};
  registration::Registration& request = run.request;
  const bool with_config = !run.config_path.empty();

  if (with_config) {
    if (const StepOutcome failed = LoadConfigStep(run)) return *failed;
  }

  // Interactive: the questions come first, with nothing held, so that a run
  // waiting for its user never holds another run back.
  bool agreed = run.yes;
  bool told = false;
  if (run.mode == Mode::Interactive) {
    TraceStep("check_existing_config");
    if (!localconfig::CheckDataFolders(globals::GetDataDir())) {
      folderFailure(print);
      return ExitStatus::DataFolderUnusable;
    }
    if (localconfig::IsConfigExists()) {
      if (run.yes) {
        print.Line("INFO", "OVERWRITING_CONFIG", "check_existing_config", output::kCyan, false);
      } else if (const StepOutcome ended = askToReplace(run, print)) {
        return *ended;
      }
      agreed = told = true;
    }
    TraceStep("arg_validation");
    if (!getInteractiveValues(request, run.language)) {
      return ExitStatus::ConsoleInputUnreadable;
    }
  }

  // Only an interactive answer can fail it; it ends the run before anything
  // on the machine is touched.
  if (!request.CheckPassword()) {
    print.Line("ERRORS", "INVALID_PASSWORD", "arg_validation", output::kYellow, true);
    return ExitStatus::PasswordInvalid;
  }

  Hold hold;
  if (const StepOutcome ended = holdDataDirectory(run, print, hooks, agreed, told, hold)) {
    return *ended;
  }
  const bool legacy = hold.replace && localconfig::IsLegacyInstall();

  if (!createFolders(print)) return ExitStatus::DataFolderUnusable;

  TraceStep("machine_registration");
  print.Progress("MACHINE_REGISTRATION", "machine_registration");
  {
    // The password is taken out of the request for its last use: the
    // registration wipes it once sent.
    Result<service::Credentials> machine = service::RegisterMachine(
        {request.Iduser, std::move(request.Password)}, request, hooks.send, hooks.system_info);
    if (!machine) {
      return print.ServiceFailure("machine_registration", machine.error(), "MAC_REGISTER_ERROR",
                                  ExitStatus::RegistrationFailed);
    }
    print.Ok("machine_registration");
    if (const StepOutcome ended =
            useMachineCredentials(run, print, hooks, machine.value(), legacy)) {
      return *ended;
    }
  }  // the machine's token is wiped here, its last use done

  TraceStep("ending");
  OutputText{.Translatable = {run.language, "INFO", "REGISTRATION_SUCCESS"},
             .Step = "ending",
             .Color = output::kGreen,
             .JSON = run.json,
             .PlaceholderKey = "%HOSTNAME%",
             .PlaceholderValue = request.Idmac}
      .Print();
  if (!run.json && !with_config) {
    OutputText{
        .Translatable = {run.language, "INFO", "END_MESSAGE"}, .Prefix = "\n", .Step = "ending"}
        .Print();
  }
  return ExitStatus::Success;
}

}  // namespace elvano::driver
