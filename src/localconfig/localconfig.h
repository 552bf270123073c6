// The files the backup agent reads under the data directory: the credentials
// file config/auth.conf and the key pair ssh/sshkey, ssh/sshkey.pub. Nothing
// here prints or ends the run; failures come back as error code strings.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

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

// Creates data_dir with its missing parents, then config and ssh under it, each
// mode 0700; stops at the first failure, whose text is the system's reason.
// When data_dir itself is new it is restricted to its owner (POSIX) or to
// SYSTEM and the Administrators group (Windows); if that fails the new, still
// empty folder is removed again so that a later run does not take it as set up.
Status CreateDataDirectories(const std::string& data_dir);

// Replaces config/auth.conf with {"login":"...","token":"..."} (compact JSON,
// no line end), mode 0600. The config folder must exist.
// Errors: AUTH_FILE_CREATION_ERROR, AUTH_FILE_WRITE_ERROR.
Status WriteMachineCreds(std::string_view login, std::string_view token);

// Replaces ssh/sshkey with the private key (mode 0600) and then ssh/sshkey.pub
// with the public key (mode 0644), byte for byte. A failure on the public key
// leaves the new private key in place.
// Errors: PRIV_KEY_FILE_CREATION_ERROR, PRIV_KEY_FILE_WRITE_ERROR,
// PUB_KEY_FILE_CREATION_ERROR, PUB_KEY_FILE_WRITE_ERROR.
Status WriteSSHKeys(std::string_view public_key, std::string_view private_key);

// Removes config/auth.conf, config/sshkey, config/sshkey.pub and
// config/synch.conf (each a file, or an empty folder), all four tried; a
// failure counts only when the path is still there. With none counted, removes
// the config folder, which fails unless it is empty (or when it is absent).
// Error: kLegacyRemovalError.
Status RemoveLegacyFiles();

}  // namespace elvano::localconfig
