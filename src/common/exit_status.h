// The exit codes of the tool, one name for each outcome a script can tell
// apart. The process ends with the enumerator's value.
#pragma once

#include <cassert>

namespace elvano {

enum class ExitStatus : int {
  // Registered (with the configuration uploaded, when one was given); also
  // --help, and a replacement the user declined at the console.
  Success = 0,
  // The command line was rejected.
  CommandLine = 2,
  // The machine is registered, but the backup configuration upload failed.
  // Scripts have always seen the command-line code for it.
  ConfigUploadFailed = 2,
  // A configuration exists and replacing it was not agreed (--yes).
  ConfigExists = 4,
  // An unexpected internal failure: the crash handler's code.
  Fatal = 10,
  // No machine name was given and the host name could not be read.
  HostNameUnavailable = 12,
  // The console answers could not be read.
  ConsoleInputUnreadable = 13,
  LoginMissing = 21,
  PasswordMissing = 22,
  MachineNameMissing = 23,
  LoginInvalid = 31,
  PasswordInvalid = 32,
  MachineNameInvalid = 33,
  ConfigFileNotFound = 34,
  ConfigFileInvalid = 35,
  // The service refused the account's or the machine's credentials.
  CredentialsRefused = 40,
  RegistrationFailed = 50,
  KeyPairFailed = 51,
  // The data folders cannot be created or used (a link, or held by another
  // run for longer than the wait).
  DataFolderUnusable = 60,
  CredentialsFileUnwritable = 61,
  KeyFilesUnwritable = 62,
};

// The enumerator's name ("CredentialsRefused"); the code that two outcomes
// share is told apart by the step that ended the run (steps::kApplyConfig for
// ConfigUploadFailed).
const char* ExitStatusName(ExitStatus status, const char* step);

// The process exit code of a status.
constexpr int ExitCode(ExitStatus status) { return static_cast<int>(status); }

// What one step of a run returns: go on with the next step, or stop the run
// with a status.
class [[nodiscard]] StepOutcome {
 public:
  static constexpr StepOutcome GoOn() { return StepOutcome(); }
  static constexpr StepOutcome Stop(ExitStatus status) { return StepOutcome(status); }

  constexpr bool stops() const { return stops_; }
  // The status the run ends with; only for an outcome that stops.
  constexpr ExitStatus status() const {
    assert(stops_);
    return status_;
  }

 private:
  constexpr StepOutcome() = default;
  constexpr explicit StepOutcome(ExitStatus status) : stops_(true), status_(status) {}

  bool stops_ = false;
  ExitStatus status_ = ExitStatus::Success;
};

}  // namespace elvano
