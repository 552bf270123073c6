// The files the backup agent reads under the data directory: the credentials
// file config/auth.conf and the key pair ssh/sshkey, ssh/sshkey.pub. Nothing
// here prints or ends the run; failures come back as error code strings.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/fs.h"

namespace elvano::localconfig {

inline constexpr char kAuthFileCreationError[] = "AUTH_FILE_CREATION_ERROR";
// Kept for the caller's table; the compact writer cannot fail, so it is never returned.
inline constexpr char kAuthMarshalError[] = "AUTH_MARSHAL_ERROR";
inline constexpr char kAuthFileWriteError[] = "AUTH_FILE_WRITE_ERROR";
inline constexpr char kPrivKeyFileCreationError[] = "PRIV_KEY_FILE_CREATION_ERROR";
inline constexpr char kPrivKeyFileWriteError[] = "PRIV_KEY_FILE_WRITE_ERROR";
inline constexpr char kPubKeyFileCreationError[] = "PUB_KEY_FILE_CREATION_ERROR";
inline constexpr char kPubKeyFileWriteError[] = "PUB_KEY_FILE_WRITE_ERROR";
inline constexpr char kLegacyRemovalError[] =
    "An error occurred while trying to remove files from previous legacy installation";

// How long a run waits for another run to be done with the data directory.
inline constexpr std::chrono::seconds kDataDirLockWait{120};

// Paths of the three files under the data directory.
std::string GetAuthFilePath();
std::string GetPrivateKeyPath();
std::string GetPublicKeyPath();

// True when config/auth.conf exists (following links). An earlier installation
// keeps its credentials at the same path, so this also covers IsLegacyInstall().
bool IsConfigExists();

// True when the credentials file of an earlier installation exists; it is the
// same path as the credentials file.
bool IsLegacyInstall();

// Holds the data directory for this run alone until the returned folder goes
// (or the process ends, however it ends), waiting at most `bound` for another
// run that holds it. The data directory and its missing parents are made
// first when missing (mode 0700, tightened later by CreateDataDirectories). A
// data directory that is a link, junction or reparse point, or not a folder,
// is refused, and so is a wait that runs out: the error text tells which.
Result<platform::Folder> LockDataDirectory(const std::string& data_dir,
                                           std::chrono::milliseconds bound);

// Fails when the data directory, config or ssh under it is a link, junction
// or other reparse point: what is found through one is not this machine's.
// Missing folders pass.
Status CheckDataFolders(const std::string& data_dir);

// Creates data_dir with its missing parents, then config and ssh under it;
// stops at the first failure, whose text is the system's reason. Every run
// makes the three folders ours again, new or not (see
// platform::Folder::MakePrivate: 0700, or SYSTEM and Administrators only on
// Windows). Any of the three that is a link, junction or other reparse point
// is refused, and nothing is changed through it.
Status CreateDataDirectories(const std::string& data_dir);

// Replaces config/auth.conf with {"login":"...","token":"..."} (compact JSON,
// no line end), mode 0600, as one step: an earlier file stays whole until the
// new one takes its place. An empty folder standing at config/auth.conf is
// removed first, as the removal of an earlier installation would have; a
// folder with entries stays and fails the creation. The config folder must
// exist and be a folder of its own (no link).
// Errors: AUTH_FILE_CREATION_ERROR, AUTH_FILE_WRITE_ERROR.
Status WriteMachineCreds(std::string_view login, std::string_view token);

// Replaces ssh/sshkey with the private key (mode 0600) and then ssh/sshkey.pub
// with the public key (0666 less the umask), byte for byte, each as one step.
// A failure on the public key leaves the new private key in place.
// Errors: PRIV_KEY_FILE_CREATION_ERROR, PRIV_KEY_FILE_WRITE_ERROR,
// PUB_KEY_FILE_CREATION_ERROR, PUB_KEY_FILE_WRITE_ERROR.
Status WriteSSHKeys(std::string_view public_key, std::string_view private_key);

// Removes what an earlier installation kept beside its credentials:
// config/sshkey, config/sshkey.pub and config/synch.conf (each a file, a link
// or an empty folder), all three tried; a failure counts only when the entry
// is still there. The credentials file itself is never removed here: the new
// one replaces it, and this runs only once that is done.
// Error: kLegacyRemovalError.
Status RemoveLegacyFiles();

}  // namespace elvano::localconfig
