#include "localconfig/localconfig.h"

#include "globals/globals.h"
#include "json/writer.h"
#include "platform/fs.h"

namespace elvano::localconfig {
namespace {

using platform::FileAccess;
using platform::WriteOutcome;

std::string configFolder() { return globals::JoinPath({globals::GetDataDir(), "config"}); }

Status writeFile(const std::string& path, std::string_view bytes, FileAccess access,
                 const char* creation_error, const char* write_error) {
  switch (platform::WriteFileAtomically(path, bytes, access)) {
    case WriteOutcome::Ok:
      return {};
    case WriteOutcome::CreateFailed:
      return Fail(creation_error);
    case WriteOutcome::WriteFailed:
      break;
  }
  return Fail(write_error);
}

// A file, or failing that an empty folder; true when the path is gone.
bool removeLegacyPath(const std::string& path) {
  if (platform::RemoveFile(path)) return true;
  if (platform::RemoveEmptyFolder(path)) return true;
  return !platform::PathExists(path);
}

}  // namespace

std::string GetAuthFilePath() {
  return globals::JoinPath({globals::GetDataDir(), "config", "auth.conf"});
}
std::string GetPrivateKeyPath() {
  return globals::JoinPath({globals::GetDataDir(), "ssh", "sshkey"});
}
std::string GetPublicKeyPath() {
  return globals::JoinPath({globals::GetDataDir(), "ssh", "sshkey.pub"});
}

bool IsConfigExists() { return platform::PathExists(GetAuthFilePath()); }

bool IsLegacyInstall() { return platform::PathExists(globals::GetLegacyAuthFilePath()); }

Status CreateDataDirectories(const std::string& data_dir) {
  const bool is_new = platform::GetPathKind(data_dir) == platform::PathKind::Missing;
  if (Status made = platform::CreateFolders(data_dir); !made) return made;
  if (is_new) {
    if (Status restricted = platform::RestrictFolderAccess(data_dir); !restricted) {
      (void)platform::RemoveEmptyFolder(data_dir);
      return restricted;
    }
  }
  for (const char* sub : {"config", "ssh"}) {
    if (Status made = platform::CreateFolders(globals::JoinPath({data_dir, sub})); !made) {
      return made;
    }
  }
  return {};
}

Status WriteMachineCreds(std::string_view login, std::string_view token) {
  const std::string record =
      json::ObjectWriter().String("login", login).String("token", token).Finish();
  return writeFile(GetAuthFilePath(), record, FileAccess::OwnerOnly, kAuthFileCreationError,
                   kAuthFileWriteError);
}

Status WriteSSHKeys(std::string_view public_key, std::string_view private_key) {
  if (Status written = writeFile(GetPrivateKeyPath(), private_key, FileAccess::OwnerOnly,
                                 kPrivKeyFileCreationError, kPrivKeyFileWriteError);
      !written) {
    return written;
  }
  return writeFile(GetPublicKeyPath(), public_key, FileAccess::WorldReadable,
                   kPubKeyFileCreationError, kPubKeyFileWriteError);
}

Status RemoveLegacyFiles() {
  bool failed = false;
  for (const std::string* path :
       {&globals::GetLegacyAuthFilePath(), &globals::GetLegacyPrivateKeyPath(),
        &globals::GetLegacyPublicKeyPath(), &globals::GetLegacyBackupConfigFilePath()}) {
    if (!removeLegacyPath(*path)) failed = true;
  }
  if (failed || !platform::RemoveEmptyFolder(configFolder())) return Fail(kLegacyRemovalError);
  return {};
}

}  // namespace elvano::localconfig
