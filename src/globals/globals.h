// The data directory of the tool and the paths an earlier installation used,
// fixed once when the process starts.
#pragma once

#include <array>
#include <initializer_list>
#include <string>
#include <string_view>

namespace elvano::globals {

// Where an earlier installation kept its files: the folder under the data
// directory, its credentials file (the same file the tool writes today), and
// the files it kept beside it, which the removal of that installation takes
// away in this order.
inline constexpr char kLegacyFolder[] = "config";
inline constexpr char kLegacyAuthFile[] = "auth.conf";
inline constexpr char kLegacyPrivateKeyFile[] = "sshkey";
inline constexpr char kLegacyPublicKeyFile[] = "sshkey.pub";
inline constexpr char kLegacyBackupConfigFile[] = "synch.conf";
inline constexpr std::array<const char*, 3> kLegacyFilesBesideCredentials = {
    kLegacyPrivateKeyFile, kLegacyPublicKeyFile, kLegacyBackupConfigFile};

struct DataPaths {
  std::string data_dir;              // <program data>/Elvanosafe
  std::string legacy_auth_file;      // config/auth.conf under it
  std::string legacy_private_key;    // config/sshkey
  std::string legacy_public_key;     // config/sshkey.pub
  std::string legacy_backup_config;  // config/synch.conf
};

// Joins the elements with "/" and cleans the result lexically: empty elements
// are skipped, runs of "/" become one, "." elements go, ".." removes the
// element before it (at the root it is dropped; leading ones of a relative path
// stay), a trailing "/" goes. A backslash is an ordinary character. An empty
// result stays empty; a cleaned path that would be empty is ".".
std::string JoinPath(std::initializer_list<std::string_view> elements);

// The paths for the given values of PROGRAMDATA and ALLUSERSPROFILE (an unset
// variable counts as empty).
DataPaths ComputeDataPaths(std::string_view programdata, std::string_view allusersprofile);

// Reads the environment and fixes the paths for the rest of the process. Call
// once at start; later calls, and any change to the environment afterwards,
// change nothing. An accessor used first fixes the paths the same way.
void InitDataDir();

const std::string& GetDataDir();
const std::string& GetLegacyAuthFilePath();
const std::string& GetLegacyPrivateKeyPath();
const std::string& GetLegacyPublicKeyPath();
const std::string& GetLegacyBackupConfigFilePath();

}  // namespace elvano::globals
