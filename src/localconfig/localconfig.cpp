/*
 * Keeps the tool's data directory. It gives the paths of the credentials file and the SSH key
 * pair, locks the directory, creates its config and ssh folders, proves them writable, writes the
 * credentials and the key pair, and removes legacy files. Folders are reached through Folder
 * handles, opened one step at a time from the data directory's parent, and each file is written
 * relative to such a handle. Each file or folder operation is reported as a trace event with its
 * path and result. Failures map to the module's own error codes, and writeFailure separates a file
 * that could not be made from one that could not be written.
 */
#include "localconfig/localconfig.h"

#include <chrono>
#include <cstdint>
#include <iterator>

#include "globals/globals.h"
#include "json/writer.h"
#include "platform/fs.h"
#include "platform/secret.h"
#include "trace/trace.h"

namespace elvano::localconfig {
namespace {

using platform::FileAccess;
using platform::Folder;

// The folder that holds the data directory, and the data directory's own name.
struct DataDirPlace {
  std::string parent;
  std::string name;
};

// Splits at the last slash: "/a/b" gives parent "/a" and name "b", and "/b" gives parent "/" so
// the root is kept. A path with no slash gives an empty parent, which LockDataDirectory and
// createDataDirectories take as nothing to create.
DataDirPlace placeOf(const std::string& data_dir) {
  const std::size_t slash = data_dir.rfind('/');
  if (slash == std::string::npos) return {std::string(), data_dir};
  return {slash == 0 ? std::string("/") : data_dir.substr(0, slash), data_dir.substr(slash + 1)};
}

// A file or folder operation for the support trace: what, where, and the
// system's reason when it failed.
void traceOperation(std::string_view operation, std::string_view path, const Status& status) {
  trace::Event event("file_operation");
  event.Str("operation", operation).Str("path", path).Str("result", status ? "ok" : "failed");
  if (!status) event.Str("error", status.detail());
}

// The folder `sub` of the data directory, each step checked to be no link.
Result<Folder> openDataFolder(const char* sub) {
  const DataDirPlace place = placeOf(globals::GetDataDir());
  // Opened with create false at each step, so a missing data directory or subfolder is a failure
  // here rather than being made.
  Result<Folder> data = Folder::Open(place.parent, place.name, /*create=*/false);
  if (data) data = data.value().OpenChild(sub, /*create=*/false);
  if (!data) {
    traceOperation("open_folder", globals::JoinPath({globals::GetDataDir(), sub}), data.failure());
  }
  return data;
}

// The code of a failed write or proof of `written`: `creation_error` when
// the file could not be made, `write_error` otherwise.
Error writeFailure(const Status& written, const char* creation_error, const char* write_error) {
  // Only kFileCreateFailed selects creation_error; every other code, including one from
  // ProveWritable, selects write_error.
  return Fail(written.error() == platform::kFileCreateFailed ? creation_error : write_error);
}

Status writeFile(const Folder& folder, std::string_view name, std::string_view bytes,
                 FileAccess access, const char* creation_error, const char* write_error) {
  // The trace records the byte count and the system's detail, which the caller never sees: it gets
  // only the mapped error code.
  const Status written = folder.WriteFileAtomically(name, bytes, access);
  {
    trace::Event event("file_operation");
    event.Str("operation", "write_file")
        .Str("path", globals::JoinPath({folder.path(), std::string(name)}))
        .Int("bytes", static_cast<std::int64_t>(bytes.size()))
        .Str("result", written ? "ok" : "failed");
    if (!written) event.Str("error", written.detail());
  }
  if (written) return {};
  return writeFailure(written, creation_error, write_error);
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

bool IsConfigExists() {
  const bool exists = platform::PathExists(GetAuthFilePath());
  trace::Event("config_exists").Str("path", GetAuthFilePath()).Bool("exists", exists);
  return exists;
}

bool IsLegacyInstall() { return platform::PathExists(globals::GetLegacyAuthFilePath()); }

platform::FileStamp GetConfigStamp() { return platform::GetFileStamp(GetAuthFilePath()); }

Result<Folder> LockDataDirectory(const std::string& data_dir, std::chrono::milliseconds bound,
                                 const std::function<void()>& waiting) {
  const DataDirPlace place = placeOf(data_dir);
  // Only the folders above the data directory are created here; the data directory itself is made
  // by the Open with create true below.
  if (!place.parent.empty()) {
    Status made = platform::CreateFolders(place.parent);
    traceOperation("create_folders", place.parent, made);
    if (!made) return made.failure();
  }
  Result<Folder> data = Folder::Open(place.parent, place.name, /*create=*/true);
  if (!data) {
    // The link check runs only when tracing is on and only adds detail to the trace; the failure
    // returned is the same either way.
    if (trace::On()) {
      // The system names a link it will not follow as no folder; say which.
      const bool link = platform::IsLinkOrReparsePoint(data_dir);
      traceOperation("open_folder", data_dir,
                     Fail(data.error(), data.detail() + (link ? " (the path is a link)" : "")));
    }
    return data;
  }
  traceOperation("open_folder", data_dir, {});
  // Nothing is re-permissioned through a link: a system that opened one as a
  // folder (Wine shows a Unix link so) has it refused here.
  if (platform::IsLinkOrReparsePoint(data_dir)) {
    Error refused = Fail(kDataFolderIsLink, data_dir + " is a link");
    traceOperation("check_folder", data_dir, refused);
    return refused;
  }
  // Ours before anything in it is opened: what was made while the folder was
  // open to others is refused below rather than held.
  Status mine = data.value().MakePrivate();
  traceOperation("make_private", data_dir, mine);
  if (!mine) return mine.failure();
  // Timed so the trace shows how long the Lock call took.
  const auto start = std::chrono::steady_clock::now();
  const Status held = data.value().Lock(kLockFileName, bound, waiting);
  {
    trace::Event event("file_operation");
    event.Str("operation", "lock")
        .Str("path", data_dir)
        .Ms("waited_ms",
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count())
        .Str("result", held ? "ok" : "failed");
    if (!held) event.Str("error", held.detail());
  }
  if (held) return data;
  // A lock held elsewhere becomes kDataDirBusy, keeping the system's detail; every other lock
  // failure is returned as it came.
  if (held.error() == platform::kLockHeldElsewhere) return Fail(kDataDirBusy, held.detail());
  return held.failure();
}

Status CheckDataFolders(const std::string& data_dir) {
  // Checks the data directory before its config and ssh children and stops at the first link, so
  // only that one refusal is traced.
  for (const std::string& folder :
       {data_dir, globals::JoinPath({data_dir, "config"}), globals::JoinPath({data_dir, "ssh"})}) {
    if (platform::IsLinkOrReparsePoint(folder)) {
      Status refused = Fail(kDataFolderIsLink, folder + " is a link");
      traceOperation("check_folder", folder, refused);
      return refused;
    }
  }
  trace::Event("file_operation")
      .Str("operation", "check_folders")
      .Str("path", data_dir)
      .Str("result", "ok");
  return {};
}

namespace {

Status createDataDirectories(const std::string& data_dir) {
  const DataDirPlace place = placeOf(data_dir);
  if (!place.parent.empty()) {
    if (Status made = platform::CreateFolders(place.parent); !made) return made;
  }
  Result<Folder> data = Folder::Open(place.parent, place.name, /*create=*/true);
  if (!data) return data.failure();
  // The data directory is made private before its children are created in it, and each child is
  // made private as soon as it is opened.
  if (Status mine = data.value().MakePrivate(); !mine) return mine;
  for (const char* sub : {"config", "ssh"}) {
    Result<Folder> folder = data.value().OpenChild(sub, /*create=*/true);
    // The first failure returns at once; folders made before it stay.
    if (!folder) return folder.failure();
    if (Status mine = folder.value().MakePrivate(); !mine) return mine;
  }
  return {};
}

}  // namespace

Status CreateDataDirectories(const std::string& data_dir) {
  Status made = createDataDirectories(data_dir);
  // One trace event covers the whole creation, whichever step failed; the worker itself traces
  // nothing.
  traceOperation("create_data_folders", data_dir, made);
  return made;
}

Status ProveDataFoldersWritable() {
  const struct {
    const char* sub;
    const char* creation_error;
    const char* write_error;
  } folders[] = {{"config", kAuthFileCreationError, kAuthFileWriteError},
                 {"ssh", kPrivKeyFileCreationError, kPrivKeyFileWriteError}};
  for (const auto& folder : folders) {
    Result<Folder> opened = openDataFolder(folder.sub);
    // A folder that cannot be opened reports that folder's creation error, without the system's
    // detail; openDataFolder has already traced it.
    if (!opened) return Fail(folder.creation_error);
    const Status proven = opened.value().ProveWritable();
    traceOperation("prove_writable", opened.value().path(), proven);
    if (!proven) return writeFailure(proven, folder.creation_error, folder.write_error);
  }
  return {};
}

Status WriteMachineCreds(std::string_view login, std::string_view token) {
  Result<Folder> config = openDataFolder("config");
  if (!config) return Fail(kAuthFileCreationError);
  // What an earlier installation's removal would have taken away; a folder
  // with entries stays, and the write below fails on it.
  (void)config.value().RemoveEmptyFolder("auth.conf");
  // {"login":...,"token":...}, written at its final size into a buffer that
  // is wiped when it goes: the text holds the token.
  constexpr std::string_view kOpen = "{\"login\":";
  constexpr std::string_view kToken = ",\"token\":";
  // Sized ahead with EscapedSize so WriteString fills it exactly, and the final 1 is the closing
  // brace: login "a" and token "b" give 9 + 3 + 9 + 3 + 1 = 25 bytes.
  platform::SecretText record(
      kOpen.size() + json::EscapedSize(login) + kToken.size() + json::EscapedSize(token) + 1, '\0');
  char* at = record.data();
  // copy returns the number of bytes copied, which moves at past each fixed part; WriteString
  // returns its own end.
  at += kOpen.copy(at, kOpen.size());
  at = json::WriteString(at, login);
  at += kToken.copy(at, kToken.size());
  at = json::WriteString(at, token);
  *at = '}';
  return writeFile(config.value(), "auth.conf", record, FileAccess::OwnerOnly,
                   kAuthFileCreationError, kAuthFileWriteError);
}

Status WriteSSHKeys(std::string_view public_key, std::string_view private_key) {
  Result<Folder> ssh = openDataFolder("ssh");
  if (!ssh) return Fail(kPrivKeyFileCreationError);
  // The private key comes first in both pair and errors, so the index in failed picks the matching
  // error codes.
  const platform::FileContent pair[] = {{"sshkey", private_key, FileAccess::OwnerOnly},
                                        {"sshkey.pub", public_key, FileAccess::Shared}};
  const struct {
    const char* creation_error;
    const char* write_error;
  } errors[] = {{kPrivKeyFileCreationError, kPrivKeyFileWriteError},
                {kPubKeyFileCreationError, kPubKeyFileWriteError}};
  std::size_t failed = 0;
  // Both files go out in one call; on failure, failed holds the index of the entry that failed.
  const Status written = ssh.value().WriteFilesTogether(pair, &failed);
  for (std::size_t i = 0; i < std::size(pair); ++i) {
    // On success every file is traced as written; on failure only the entry at failed is traced.
    if (!written && i != failed) continue;
    trace::Event event("file_operation");
    event.Str("operation", "write_file")
        .Str("path", globals::JoinPath({ssh.value().path(), std::string(pair[i].name)}))
        .Int("bytes", static_cast<std::int64_t>(pair[i].bytes.size()))
        .Str("result", written ? "ok" : "failed");
    if (!written) event.Str("error", written.detail());
  }
  if (written) return {};
  return writeFailure(written, errors[failed].creation_error, errors[failed].write_error);
}

Status RemoveLegacyFiles() {
  Result<Folder> config = openDataFolder(globals::kLegacyFolder);
  if (!config) return Fail(kLegacyRemovalError);
  // Every legacy file is attempted even after one fails, and any failure gives the single
  // kLegacyRemovalError.
  bool failed = false;
  for (const char* name : globals::kLegacyFilesBesideCredentials) {
    Status removed = config.value().RemoveEntry(name);
    traceOperation("remove_legacy", globals::JoinPath({config.value().path(), name}), removed);
    if (!removed) failed = true;
  }
  if (failed) return Fail(kLegacyRemovalError);
  return {};
}

}  // namespace elvano::localconfig
