// The names of the run's steps, in the order a run meets them. A step's name is
// the "during" field of every JSON line printed under it and the "step" of the
// support trace: scripts read them, so each is written here once and used by
// name everywhere else.
#pragma once

namespace elvano::steps {

// The banner.
inline constexpr const char* kInitialization = "initialization";
// --help.
inline constexpr const char* kShowHelp = "show_help";
// The host name read as the default machine name.
inline constexpr const char* kGetHostname = "get_hostname";
// The command line, the scripted values and the password rule.
inline constexpr const char* kArgValidation = "arg_validation";
// The backup configuration file (--conf), read and checked once.
inline constexpr const char* kConfigLoad = "config_load";
// The data folders: rights, lock, creation and the writable proof.
inline constexpr const char* kDataDirSetup = "data_dir_setup";
// An earlier configuration, and whether it may be replaced.
inline constexpr const char* kCheckExistingConfig = "check_existing_config";
// The console questions: replacing a configuration, and its read failure.
inline constexpr const char* kInputChoiceOverwriteConfig = "input_choice_overwrite_config";
inline constexpr const char* kInputChoice = "input_choice";
// The console questions: login, password and machine name.
inline constexpr const char* kInputIduser = "input_iduser";
inline constexpr const char* kInputPassword = "input_password";
inline constexpr const char* kInputIdmac = "input_idmac";
// The registration request to the service.
inline constexpr const char* kMachineRegistration = "machine_registration";
// The machine's credentials file.
inline constexpr const char* kWriteMachineCreds = "write_machine_creds";
// The key pair request to the service, and the key files.
inline constexpr const char* kSshKeysSync = "ssh_keys_sync";
inline constexpr const char* kWriteSshKeys = "write_ssh_keys";
// The configuration upload.
inline constexpr const char* kApplyConfig = "apply_config";
// The success lines.
inline constexpr const char* kEnding = "ending";

}  // namespace elvano::steps
