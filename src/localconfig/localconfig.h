// The files the backup agent reads under the data directory: the credentials
// file config/auth.conf and the key pair ssh/sshkey, ssh/sshkey.pub. Nothing
// here prints or ends the run; failures come back as error codes, with what
// the system said in their detail (for the support trace).
#pragma once

#include <chrono>
#include <functional>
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
// LockDataDirectory's error when another run still held the data directory
// at the end of the wait.
inline constexpr char kDataDirBusy[] = "DATA_DIR_BUSY";
// The error of a data folder that is a link, junction or reparse point.
inline constexpr char kDataFolderIsLink[] = "DATA_FOLDER_IS_LINK";
// The file in the data directory that a run holds (POSIX).
inline constexpr char kLockFileName[] = "registration.lock";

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

// What config/auth.conf is now (identity, size, last write), to tell whether
// another run replaced it since: never its content, which holds a token.
platform::FileStamp GetConfigStamp();

// Holds the data directory for this run alone until the returned folder goes
// (or the process ends, however it ends), waiting at most `bound` for another
// run that holds it; `waiting` is called once, at once, when this run has to
// wait. The data directory and its missing parents are made first when
// missing (mode 0700), and the data directory is made ours (see
// platform::Folder::MakePrivate) before anything in it is opened: the hold is
// then one no one else can take (POSIX: the file kLockFileName in it). A data
// directory that is a link, junction or reparse point, or not a folder, is
// refused (kDataFolderIsLink), and so is a lock file that is not ours alone;
// the detail tells why. A wait that runs out gives kDataDirBusy.
Result<platform::Folder> LockDataDirectory(const std::string& data_dir,
                                           std::chrono::milliseconds bound,
                                           const std::function<void()>& waiting = {});

// Fails when the data directory, config or ssh under it is a link, junction
// or other reparse point: what is found through one is not this machine's.
// Missing folders pass.
Status CheckDataFolders(const std::string& data_dir);

// Creates data_dir with its missing parents, then config and ssh under it;
// stops at the first failure, whose detail is the system's reason. Every run
// makes the three folders ours again, new or not (see
// platform::Folder::MakePrivate: 0700, or SYSTEM and Administrators only on
// Windows). Any of the three that is a link, junction or other reparse point
// is refused, and nothing is changed through it.
Status CreateDataDirectories(const std::string& data_dir);

// Proves that config and then ssh keep what is written in them (see
// platform::Folder::ProveWritable), so that nothing is registered that
// cannot be kept. Errors: AUTH_FILE_CREATION_ERROR or AUTH_FILE_WRITE_ERROR
// for config, PRIV_KEY_FILE_CREATION_ERROR or PRIV_KEY_FILE_WRITE_ERROR for
// ssh (a folder that cannot be opened is a creation error).
Status ProveDataFoldersWritable();

// Replaces config/auth.conf with {"login":"...","token":"..."} (compact JSON,
// no line end), mode 0600, as one step: an earlier file stays whole until the
// new one takes its place. An empty folder standing at config/auth.conf is
// removed first, as the removal of an earlier installation would have; a
// folder with entries stays and fails the creation. The config folder must
// exist and be a folder of its own (no link).
// Errors: AUTH_FILE_CREATION_ERROR, AUTH_FILE_WRITE_ERROR.
Status WriteMachineCreds(std::string_view login, std::string_view token);

// Replaces ssh/sshkey with the private key (mode 0600) and ssh/sshkey.pub
// with the public key (0666 less the umask), byte for byte, together (see
// platform::Folder::WriteFilesTogether): both new files are written and
// flushed before either is renamed into place, so a failure before the
// renames leaves the earlier pair whole.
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
