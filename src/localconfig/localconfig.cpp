#include "localconfig/localconfig.h"

#include "globals/globals.h"
#include "json/writer.h"
#include "platform/fs.h"

namespace elvano::localconfig {
namespace {

using platform::FileAccess;
using platform::Folder;
using platform::WriteOutcome;

// The folder that holds the data directory, and the data directory's own name.
struct DataDirPlace {
  std::string parent;
  std::string name;
};

DataDirPlace placeOf(const std::string& data_dir) {
  const std::size_t slash = data_dir.rfind('/');
  if (slash == std::string::npos) return {std::string(), data_dir};
  return {slash == 0 ? std::string("/") : data_dir.substr(0, slash), data_dir.substr(slash + 1)};
}

// The folder `sub` of the data directory, each step checked to be no link.
Result<Folder> openDataFolder(const char* sub) {
  const DataDirPlace place = placeOf(globals::GetDataDir());
  Result<Folder> data = Folder::Open(place.parent, place.name, /*create=*/false);
  if (!data) return data;
  return data.value().OpenChild(sub, /*create=*/false);
}

Status writeFile(const Folder& folder, std::string_view name, std::string_view bytes,
                 FileAccess access, const char* creation_error, const char* write_error) {
  switch (folder.WriteFileAtomically(name, bytes, access)) {
    case WriteOutcome::Ok:
      return {};
    case WriteOutcome::CreateFailed:
      return Fail(creation_error);
    case WriteOutcome::WriteFailed:
      break;
  }
  return Fail(write_error);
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

Result<Folder> LockDataDirectory(const std::string& data_dir, std::chrono::milliseconds bound) {
  const DataDirPlace place = placeOf(data_dir);
  if (!place.parent.empty()) {
    if (Status made = platform::CreateFolders(place.parent); !made) return Error{made.error()};
  }
  Result<Folder> data = Folder::Open(place.parent, place.name, /*create=*/true);
  if (!data) return data;
  if (Status held = data.value().Lock(bound); !held) return Error{held.error()};
  return data;
}

Status CheckDataFolders(const std::string& data_dir) {
  for (const std::string& folder :
       {data_dir, globals::JoinPath({data_dir, "config"}), globals::JoinPath({data_dir, "ssh"})}) {
    if (platform::IsLinkOrReparsePoint(folder)) return Fail(folder + " is a link");
  }
  return {};
}

Status CreateDataDirectories(const std::string& data_dir) {
  const DataDirPlace place = placeOf(data_dir);
  if (!place.parent.empty()) {
    if (Status made = platform::CreateFolders(place.parent); !made) return made;
  }
  Result<Folder> data = Folder::Open(place.parent, place.name, /*create=*/true);
  if (!data) return Error{data.error()};
  if (Status mine = data.value().MakePrivate(); !mine) return mine;
  for (const char* sub : {"config", "ssh"}) {
    Result<Folder> folder = data.value().OpenChild(sub, /*create=*/true);
    if (!folder) return Error{folder.error()};
    if (Status mine = folder.value().MakePrivate(); !mine) return mine;
  }
  return {};
}

Status WriteMachineCreds(std::string_view login, std::string_view token) {
  Result<Folder> config = openDataFolder("config");
  if (!config) return Fail(kAuthFileCreationError);
  // What an earlier installation's removal would have taken away; a folder
  // with entries stays, and the write below fails on it.
  (void)config.value().RemoveEmptyFolder("auth.conf");
  const std::string record =
      json::ObjectWriter().String("login", login).String("token", token).Finish();
  return writeFile(config.value(), "auth.conf", record, FileAccess::OwnerOnly,
                   kAuthFileCreationError, kAuthFileWriteError);
}

Status WriteSSHKeys(std::string_view public_key, std::string_view private_key) {
  Result<Folder> ssh = openDataFolder("ssh");
  if (!ssh) return Fail(kPrivKeyFileCreationError);
  if (Status written = writeFile(ssh.value(), "sshkey", private_key, FileAccess::OwnerOnly,
                                 kPrivKeyFileCreationError, kPrivKeyFileWriteError);
      !written) {
    return written;
  }
  return writeFile(ssh.value(), "sshkey.pub", public_key, FileAccess::Shared,
                   kPubKeyFileCreationError, kPubKeyFileWriteError);
}

Status RemoveLegacyFiles() {
  Result<Folder> config = openDataFolder(globals::kLegacyFolder);
  if (!config) return Fail(kLegacyRemovalError);
  bool failed = false;
  for (const char* name : globals::kLegacyFilesBesideCredentials) {
    if (!config.value().RemoveEntry(name)) failed = true;
  }
  if (failed) return Fail(kLegacyRemovalError);
  return {};
}

}  // namespace elvano::localconfig
