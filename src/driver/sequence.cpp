#include "driver/sequence.h"

#include <optional>
#include <utility>

#include "common/step_names.h"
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
#include "trace/trace.h"

namespace elvano::driver {
namespace {

using output::OutputText;

void folderFailure(const Printer& print) {
  print.Line("ERRORS", "DATA_DIR_CREATION_FAILED", steps::kDataDirSetup, output::kRed,
             ToStderr::yes);
}

// The replacement question of interactive mode: goes on when the user agreed;
// a declined replacement ends the run with Success. `asked_about` receives
// what the configuration was when the question was put.
StepOutcome askToReplace(const RunContext& run, const Printer& print,
                         std::optional<platform::FileStamp>& asked_about) {
  asked_about = localconfig::GetConfigStamp();
  Result<bool> agreed =
      input::GetChoice(input::MakeQuestion(run.language, "INFO", "CONFIG_EXISTS",
                                           steps::kInputChoiceOverwriteConfig, output::kYellow),
                       /*default_answer=*/false);
  if (!agreed) return StepOutcome::Stop(ExitStatus::ConsoleInputUnreadable);
  if (!agreed.value()) {
    print.Line("INFO", "CANCELLED", steps::kCheckExistingConfig, output::kNone, ToStderr::no);
    return StepOutcome::Stop(ExitStatus::Success);
  }
  print.Line("INFO", "OVERWRITING_CONFIG", steps::kCheckExistingConfig, output::kCyan,
             ToStderr::no);
  return StepOutcome::GoOn();
}

// What the run found, holding the data directory, and what it may do.
struct Hold {
  std::optional<platform::Folder> folder;  // held until the run ends
  bool replace = false;                    // an existing configuration is replaced
};

// What replacing a configuration has been agreed for.
struct Agreement {
  bool agreed = false;  // --yes, or a yes answered before
  bool told = false;    // the replacement line was printed
  // The configuration a yes at the console was for; none for --yes, which
  // agrees to whatever is there.
  std::optional<platform::FileStamp> asked_about;
};

// Takes the data directory and looks for an existing configuration, until the
// run may go on or must end. An interactive run that finds a configuration it
// was not asked about (none, or another one than the one its yes was for:
// another run replaced it meanwhile) lets go before asking, and looks again
// afterwards. A run that has to wait for another one says so at once.
StepOutcome holdDataDirectory(const RunContext& run, const Printer& print,
                              const SequenceHooks& hooks, Agreement& agreement, Hold& hold) {
  const auto waiting = [&print] {
    print.Line("INFO", "WAITING_FOR_OTHER_REGISTRATION", steps::kDataDirSetup, output::kYellow,
               ToStderr::no);
  };
  for (;;) {
    TraceStep(steps::kDataDirSetup);
    Result<platform::Folder> held =
        localconfig::LockDataDirectory(globals::GetDataDir(), hooks.data_dir_lock_wait, waiting);
    if (!held && held.error() == localconfig::kDataDirBusy) {
      print.Line("ERRORS", "OTHER_REGISTRATION_IN_PROGRESS", steps::kDataDirSetup, output::kRed,
                 ToStderr::yes);
      return StepOutcome::Stop(ExitStatus::DataFolderUnusable);
    }
    if (!held || !localconfig::CheckDataFolders(globals::GetDataDir())) {
      folderFailure(print);
      return StepOutcome::Stop(ExitStatus::DataFolderUnusable);
    }
    hold.folder.emplace(std::move(held).value());
    TraceStep(steps::kCheckExistingConfig);
    if (!localconfig::IsConfigExists()) {
      hold.replace = false;
      return StepOutcome::GoOn();
    }
    const bool same_as_asked =
        !agreement.asked_about || *agreement.asked_about == localconfig::GetConfigStamp();
    if (agreement.agreed && same_as_asked) {
      if (!agreement.told) {
        print.Line("INFO", "OVERWRITING_CONFIG", steps::kCheckExistingConfig, output::kCyan,
                   ToStderr::no);
      }
      hold.replace = true;
      return StepOutcome::GoOn();
    }
    if (run.mode != Mode::Interactive) {
      print.Line("INFO", "CANCELLED_CONFIG_EXISTS", steps::kCheckExistingConfig, output::kYellow,
                 ToStderr::yes);
      return StepOutcome::Stop(ExitStatus::ConfigExists);
    }
    hold.folder.reset();
    if (const StepOutcome asked = askToReplace(run, print, agreement.asked_about); asked.stops()) {
      return asked;
    }
    agreement.agreed = agreement.told = true;
  }
}

// The data folders are given to SYSTEM and the Administrators group, which a
// process without an administrator's rights cannot do (on Windows, a console
// that was not elevated): the run says so at once instead of failing later
// on the folders with no hint.
StepOutcome requireAdministratorRights(const Printer& print, const SequenceHooks& hooks) {
  if (hooks.has_administrator_rights()) return StepOutcome::GoOn();
  TraceStep(steps::kDataDirSetup);
  trace::Event("administrator_rights").Bool("held", false);
  print.Line("ERRORS", "NEEDS_ROOT", steps::kDataDirSetup, output::kRed, ToStderr::yes);
  return StepOutcome::Stop(ExitStatus::DataFolderUnusable);
}

bool createFolders(const Printer& print) {
  TraceStep(steps::kDataDirSetup);
  if (localconfig::CreateDataDirectories(globals::GetDataDir())) return true;
  folderFailure(print);
  return false;
}

// The key pair fetched with the machine's credentials and written to the key
// files. The private key is wiped when this returns: its file is its last use.
StepOutcome syncKeys(const Printer& print, const service::Credentials& machine,
                     const SequenceHooks& hooks) {
  TraceStep(steps::kSshKeysSync);
  print.Progress("KEYS_SYNC", steps::kSshKeysSync);
  Result<service::KeyPair> keys = service::GenerateKeys(machine, hooks.send);
  if (!keys) {
    return StepOutcome::Stop(print.ServiceFailure(steps::kSshKeysSync, keys.error(),
                                                  "KEYS_SYNC_ERROR", ExitStatus::KeyPairFailed));
  }
  print.Ok(steps::kSshKeysSync);

  TraceStep(steps::kWriteSshKeys);
  if (Status written =
          localconfig::WriteSSHKeys(keys.value().public_key, keys.value().private_key.view());
      !written) {
    print.Line("ERRORS", "SSH_KEYS_FILE_ERROR", steps::kWriteSshKeys, output::kRed, ToStderr::yes,
               ": " + written.error());
    return StepOutcome::Stop(ExitStatus::KeyFilesUnwritable);
  }
  return StepOutcome::GoOn();
}

// Everything the machine's credentials serve once the service has given them:
// the credentials file, the key pair and the configuration upload. They are
// wiped when the caller drops them, after this, their last use.
StepOutcome useMachineCredentials(RunContext& run, const Printer& print, const SequenceHooks& hooks,
                                  const service::Credentials& machine, bool legacy) {
  // The new credentials replace the earlier ones in one step, so that whatever
  // fails, and whenever the run is killed, one of the two is in place; what
  // the earlier installation kept beside them goes only after that.
  TraceStep(steps::kWriteMachineCreds);
  if (Status written = localconfig::WriteMachineCreds(machine.login, machine.secret.view());
      !written) {
    print.Line("ERRORS", "MAC_CREDS_FILE_ERROR", steps::kWriteMachineCreds, output::kRed,
               ToStderr::yes, ": " + written.error());
    return StepOutcome::Stop(ExitStatus::CredentialsFileUnwritable);
  }
  if (legacy) (void)localconfig::RemoveLegacyFiles();

  if (const StepOutcome synced = syncKeys(print, machine, hooks); synced.stops()) return synced;

  if (!run.config_path.empty()) {
    return ApplyConfigStep(run, machine, hooks.send);
  }
  return StepOutcome::GoOn();
}

// Nothing is registered that cannot be kept: a config folder that keeps no
// file ends the run as the credentials file would (61), an ssh folder as the
// key files would (62), before anything is sent.
StepOutcome proveFoldersWritable(const Printer& print) {
  const Status proven = localconfig::ProveDataFoldersWritable();
  if (proven) return StepOutcome::GoOn();
  const std::string& code = proven.error();
  if (code == localconfig::kAuthFileCreationError || code == localconfig::kAuthFileWriteError) {
    print.Line("ERRORS", "MAC_CREDS_FILE_ERROR", steps::kDataDirSetup, output::kRed, ToStderr::yes,
               ": " + code);
    return StepOutcome::Stop(ExitStatus::CredentialsFileUnwritable);
  }
  print.Line("ERRORS", "SSH_KEYS_FILE_ERROR", steps::kDataDirSetup, output::kRed, ToStderr::yes,
             ": " + code);
  return StepOutcome::Stop(ExitStatus::KeyFilesUnwritable);
}

}  // namespace

ExitStatus RunSequence(RunContext& run, const SequenceHooks& hooks) {
  const Printer print{run};
  registration::Registration& request = run.request;
  const bool with_config = !run.config_path.empty();

  if (with_config) {
    if (const StepOutcome loaded = LoadConfigStep(run); loaded.stops()) return loaded.status();
  }

  if (const StepOutcome rights = requireAdministratorRights(print, hooks); rights.stops()) {
    return rights.status();
  }

  // Interactive: the questions come first, with nothing held, so that a run
  // waiting for its user never holds another run back.
  Agreement agreement{.agreed = run.yes};
  if (run.mode == Mode::Interactive) {
    TraceStep(steps::kCheckExistingConfig);
    if (!localconfig::CheckDataFolders(globals::GetDataDir())) {
      folderFailure(print);
      return ExitStatus::DataFolderUnusable;
    }
    if (localconfig::IsConfigExists()) {
      if (run.yes) {
        print.Line("INFO", "OVERWRITING_CONFIG", steps::kCheckExistingConfig, output::kCyan,
                   ToStderr::no);
      } else if (const StepOutcome asked = askToReplace(run, print, agreement.asked_about);
                 asked.stops()) {
        return asked.status();
      }
      agreement.agreed = agreement.told = true;
    }
    TraceStep(steps::kArgValidation);
    if (!getInteractiveValues(request, run.language)) {
      return ExitStatus::ConsoleInputUnreadable;
    }
  }

  // A peer may echo what it was sent into an address: the trace masks the
  // password and the Basic value built from it from here on.
  trace::MaskSecret(request.Iduser, request.Password);

  // Only an interactive answer can fail it; it ends the run before anything
  // on the machine is touched.
  if (!request.CheckPassword()) {
    print.Line("ERRORS", "INVALID_PASSWORD", steps::kArgValidation, output::kYellow, ToStderr::yes);
    return ExitStatus::PasswordInvalid;
  }

  Hold hold;
  if (const StepOutcome held = holdDataDirectory(run, print, hooks, agreement, hold);
      held.stops()) {
    return held.status();
  }
  const bool legacy = hold.replace && localconfig::IsLegacyInstall();

  if (!createFolders(print)) return ExitStatus::DataFolderUnusable;
  if (const StepOutcome proven = proveFoldersWritable(print); proven.stops()) {
    return proven.status();
  }

  TraceStep(steps::kMachineRegistration);
  print.Progress("MACHINE_REGISTRATION", steps::kMachineRegistration);
  {
    // The password is taken out of the request for its last use: the
    // registration wipes it once sent.
    Result<service::Credentials> machine = service::RegisterMachine(
        {request.Iduser, std::move(request.Password)}, request, hooks.send, hooks.system_info);
    if (!machine) {
      return print.ServiceFailure(steps::kMachineRegistration, machine.error(),
                                  "MAC_REGISTER_ERROR", ExitStatus::RegistrationFailed);
    }
    print.Ok(steps::kMachineRegistration);
    trace::MaskSecret(machine.value().login, machine.value().secret);
    if (const StepOutcome used = useMachineCredentials(run, print, hooks, machine.value(), legacy);
        used.stops()) {
      return used.status();
    }
  }  // the machine's token is wiped here, its last use done

  TraceStep(steps::kEnding);
  OutputText{.Translatable = {run.language, "INFO", "REGISTRATION_SUCCESS"},
             .Step = steps::kEnding,
             .Color = output::kGreen,
             .JSON = run.json(),
             .PlaceholderKey = "%HOSTNAME%",
             .PlaceholderValue = request.Idmac}
      .Print();
  if (!run.json() && !with_config) {
    OutputText{.Translatable = {run.language, "INFO", "END_MESSAGE"},
               .Prefix = "\n",
               .Step = steps::kEnding}
        .Print();
  }
  return ExitStatus::Success;
}

}  // namespace elvano::driver
