/*
 * Turns an exit status into the name printed for it, using one switch over the enumerators. The
 * CommandLine value also stands for ConfigUploadFailed, so the caller's step decides which of the
 * two names is returned. A value that matches no case falls through to "Unknown".
 */
#include "common/exit_status.h"

#include <cstring>

#include "common/step_names.h"

namespace elvano {

// step must point to a NUL-terminated string when status is CommandLine, because strcmp reads it
// then; for every other status it is never read.
const char* ExitStatusName(ExitStatus status, const char* step) {
  switch (status) {
    case ExitStatus::Success:
      return "Success";
    case ExitStatus::CommandLine:  // also ConfigUploadFailed
      // Only an exact match with the apply-configuration step name gives ConfigUploadFailed; any
      // other step gives CommandLine.
      return std::strcmp(step, steps::kApplyConfig) == 0 ? "ConfigUploadFailed" : "CommandLine";
    case ExitStatus::ConfigExists:
      return "ConfigExists";
    case ExitStatus::Fatal:
      return "Fatal";
    case ExitStatus::HostNameUnavailable:
      return "HostNameUnavailable";
    case ExitStatus::ConsoleInputUnreadable:
      return "ConsoleInputUnreadable";
    case ExitStatus::LoginMissing:
      return "LoginMissing";
    case ExitStatus::PasswordMissing:
      return "PasswordMissing";
    case ExitStatus::MachineNameMissing:
      return "MachineNameMissing";
    case ExitStatus::LoginInvalid:
      return "LoginInvalid";
    case ExitStatus::PasswordInvalid:
      return "PasswordInvalid";
    case ExitStatus::MachineNameInvalid:
      return "MachineNameInvalid";
    case ExitStatus::ConfigFileNotFound:
      return "ConfigFileNotFound";
    case ExitStatus::ConfigFileInvalid:
      return "ConfigFileInvalid";
    case ExitStatus::CredentialsRefused:
      return "CredentialsRefused";
    case ExitStatus::RegistrationFailed:
      return "RegistrationFailed";
    case ExitStatus::KeyPairFailed:
      return "KeyPairFailed";
    case ExitStatus::DataFolderUnusable:
      return "DataFolderUnusable";
    case ExitStatus::CredentialsFileUnwritable:
      return "CredentialsFileUnwritable";
    case ExitStatus::KeyFilesUnwritable:
      return "KeyFilesUnwritable";
  }
  // Reached only by a value matching no case above, such as an integer cast to ExitStatus outside
  // its enumerators.
  return "Unknown";
}

}  // namespace elvano
