#include <windows.h>
// After windows.h.
#include <aclapi.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"
#include "platform/fs_internal.h"
#include "platform/fs_win32_internal.h"
#include "platform/run_within.h"
#include "platform/system_win32.h"
#include "platform/wide_win32.h"

namespace elvano::platform {
namespace {

using internal::SystemError;

// Attributes of the path, following a symbolic link or junction.
bool attributesOf(const std::string& path, DWORD& attributes) {
  const std::wstring wide = Widen(path);
  attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
  HANDLE handle =
      CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION information{};
  const BOOL ok = GetFileInformationByHandle(handle, &information);
  CloseHandle(handle);
  if (!ok) return false;
  attributes = information.dwFileAttributes;
  return true;
}

bool writeAll(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > 0x10000000u ? 0x10000000u : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

// Sets the attributes of the entry at `path` itself, a link or junction
// there included, never what it names.
bool setEntryAttributes(const std::wstring& path, DWORD attributes) {
  HANDLE handle = CreateFileW(
      path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  // Only the marks a caller may set; the kind of entry (folder, link) is not one.
  constexpr DWORD kSettable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                              FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                              FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                              FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  FILE_BASIC_INFO information{};  // times left at zero stay as they are
  // No mark at all is written as "normal": zero would change nothing.
  attributes &= kSettable;
  information.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
  const BOOL set =
      SetFileInformationByHandle(handle, FileBasicInfo, &information, sizeof information);
  CloseHandle(handle);
  return set != FALSE;
}

bool isNotFound(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

std::string joined(const std::string& folder, std::string_view name) {
  return internal::Joined(folder, name, /*backslash_separates=*/true);
}

// Full control for SYSTEM and the Administrators group, nobody else; for a
// folder, inherited by everything made inside it.
struct PrivateAcl {
  PACL acl = nullptr;
  BYTE admins_sid[SECURITY_MAX_SID_SIZE];
  ~PrivateAcl() {
    if (acl != nullptr) LocalFree(acl);
  }
};

DWORD buildPrivateAcl(bool for_folder, DWORD access, PrivateAcl& out) {
  BYTE system_sid[SECURITY_MAX_SID_SIZE];
  DWORD system_size = sizeof system_sid;
  DWORD admins_size = sizeof out.admins_sid;
  if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, system_sid, &system_size) ||
      !CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, out.admins_sid, &admins_size)) {
    return GetLastError();
  }
  EXPLICIT_ACCESS_W entries[2] = {};
  PSID sids[2] = {system_sid, out.admins_sid};
  for (int i = 0; i < 2; ++i) {
    entries[i].grfAccessPermissions = access;
    entries[i].grfAccessMode = SET_ACCESS;
    entries[i].grfInheritance = for_folder ? SUB_CONTAINERS_AND_OBJECTS_INHERIT : NO_INHERITANCE;
    entries[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entries[i].Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    entries[i].Trustee.ptstrName = static_cast<LPWSTR>(sids[i]);
  }
  return SetEntriesInAclW(2, entries, nullptr, &out.acl);
}

// The self-relative descriptor of internal::PrivateSecurityDescriptor in
// `descriptor`, or the system's error.
DWORD buildPrivateDescriptor(bool for_folder, internal::Owner owner, DWORD access,
                             std::vector<unsigned char>& descriptor) {
  PrivateAcl acl;
  if (const DWORD error = buildPrivateAcl(for_folder, access, acl); error != ERROR_SUCCESS) {
    return error;
  }
  SECURITY_DESCRIPTOR absolute{};
  DWORD size = 0;
  if (!InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION) ||
      (owner == internal::Owner::Administrators &&
       !SetSecurityDescriptorOwner(&absolute, acl.admins_sid, FALSE)) ||
      !SetSecurityDescriptorDacl(&absolute, TRUE, acl.acl, FALSE) ||
      !SetSecurityDescriptorControl(&absolute, SE_DACL_PROTECTED, SE_DACL_PROTECTED) ||
      (!MakeSelfRelativeSD(&absolute, nullptr, &size) &&
       GetLastError() != ERROR_INSUFFICIENT_BUFFER)) {
    return GetLastError();
  }
  descriptor.resize(size);
  if (!MakeSelfRelativeSD(&absolute, descriptor.data(), &size)) return GetLastError();
  return ERROR_SUCCESS;
}

// Gives the object behind the handle the private access list, protected from
// what its parent would pass on, and the Administrators group as its owner,
// so that no one who made it keeps the owner's right to change the list.
DWORD makeHandlePrivate(HANDLE handle, bool is_folder) {
  std::vector<unsigned char> descriptor;
  if (const DWORD error = buildPrivateDescriptor(is_folder, internal::Owner::Administrators,
                                                 FILE_ALL_ACCESS, descriptor);
      error != ERROR_SUCCESS) {
    return error;
  }
  PSID owner = nullptr;
  PACL acl = nullptr;
  BOOL defaulted = FALSE;
  BOOL present = FALSE;
  if (!GetSecurityDescriptorOwner(descriptor.data(), &owner, &defaulted) ||
      !GetSecurityDescriptorDacl(descriptor.data(), &present, &acl, &defaulted)) {
    return GetLastError();
  }
  return SetSecurityInfo(
      handle, SE_FILE_OBJECT,
      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
      owner, nullptr, acl, nullptr);
}

constexpr DWORD kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES |
                                READ_CONTROL | WRITE_DAC | WRITE_OWNER;

// Opens the folder at `path` itself, never what a link or junction there names,
// and holds it without delete sharing so that it cannot be renamed or removed
// while open.
Result<HANDLE> openFolder(const std::string& path, bool create) {
  const std::wstring wide = Widen(path);
  if (create && !CreateDirectoryW(wide.c_str(), nullptr) &&
      GetLastError() != ERROR_ALREADY_EXISTS) {
    return SystemError("mkdir", path, GetLastError());
  }
  HANDLE handle = CreateFileW(wide.c_str(), kFolderAccess, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return SystemError("open", path, GetLastError());
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(handle, &information) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    CloseHandle(handle);
    return SystemError("open", path, ERROR_DIRECTORY);
  }
  return handle;
}

bool isTemporaryEntry(const WIN32_FIND_DATAW& entry) {
  return (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
         IsTemporaryFileName(Narrow(entry.cFileName));
}

// Calls `visit` with each entry of the folder but "." and "..".
template <class Visit>
DWORD forEachEntry(const std::string& folder, Visit visit) {
  WIN32_FIND_DATAW entry{};
  HANDLE search = FindFirstFileW(Widen(joined(folder, "*")).c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return GetLastError();
  DWORD result = ERROR_SUCCESS;
  do {
    const std::wstring_view name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    result = visit(entry);
  } while (result == ERROR_SUCCESS && FindNextFileW(search, &entry));
  FindClose(search);
  return result;
}

// Removes the temporary files that an interrupted write left in the folder.
void removeTemporaryFiles(const std::string& folder) {
  forEachEntry(folder, [&](const WIN32_FIND_DATAW& entry) -> DWORD {
    if (isTemporaryEntry(entry))
      DeleteFileW(Widen(joined(folder, Narrow(entry.cFileName))).c_str());
    return ERROR_SUCCESS;
  });
}

// Writes `bytes` to the handle and flushes them to disk; on failure
// `operation` names the step that failed.
bool writeAndFlush(HANDLE handle, std::string_view bytes, const char*& operation) {
  operation = "write";
  if (!writeAll(handle, bytes)) return false;
  operation = "flush";
  return FlushFileBuffers(handle) != 0;
}

}  // namespace

PathKind GetPathKind(const std::string& path) {
  DWORD attributes = 0;
  if (!attributesOf(path, attributes)) return PathKind::Missing;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return PathKind::Folder;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return PathKind::Other;
  return PathKind::File;
}

FileStamp GetFileStamp(const std::string& path) {
  HANDLE handle = CreateFileW(Widen(path).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {};
  BY_HANDLE_FILE_INFORMATION information{};
  const BOOL ok = GetFileInformationByHandle(handle, &information);
  CloseHandle(handle);
  if (!ok) return {};
  const auto wide = [](DWORD high, DWORD low) {
    return (static_cast<std::uint64_t>(high) << 32) | low;
  };
  return {true, information.dwVolumeSerialNumber,
          wide(information.nFileIndexHigh, information.nFileIndexLow),
          wide(information.nFileSizeHigh, information.nFileSizeLow),
          static_cast<std::int64_t>(wide(information.ftLastWriteTime.dwHighDateTime,
                                         information.ftLastWriteTime.dwLowDateTime))};
}

bool IsLinkOrReparsePoint(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

Status CreateFolders(const std::string& path) {
  if (path.empty()) return SystemError("mkdir", path, ERROR_PATH_NOT_FOUND);
  const std::wstring wide = Widen(path);
  if (GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) {
    return GetPathKind(path) == PathKind::Folder
               ? Status()
               : Status(SystemError("mkdir", path, ERROR_ALREADY_EXISTS));
  }
  if (const DWORD error = GetLastError(); !isNotFound(error)) {
    return SystemError("mkdir", path, error);
  }
  // Back from the end to the last element that is there (or that cannot be
  // looked at: a drive or share root; making the next one then tells why),
  // then forward making each.
  const std::vector<std::size_t> ends = internal::ElementEnds(path, true);
  const std::size_t first_missing =
      internal::ElementsPresent(path, ends, [](const std::string& prefix) {
        return GetFileAttributesW(Widen(prefix).c_str()) == INVALID_FILE_ATTRIBUTES &&
               isNotFound(GetLastError());
      });
  for (std::size_t i = first_missing; i < ends.size(); ++i) {
    const std::string prefix = path.substr(0, ends[i]);
    if (!CreateDirectoryW(Widen(prefix).c_str(), nullptr)) {
      const DWORD error = GetLastError();
      if (error == ERROR_ALREADY_EXISTS && GetPathKind(prefix) == PathKind::Folder) continue;
      return SystemError("mkdir", prefix, error);
    }
  }
  return {};
}

Result<Folder> Folder::Open(const std::string& parent, std::string_view name, bool create) {
  const std::string path = joined(parent, name);
  if (!internal::IsPlainName(name, true)) return SystemError("open", path, ERROR_INVALID_NAME);
  Result<HANDLE> handle = openFolder(path, create);
  if (!handle) return handle.failure();
  return Folder(reinterpret_cast<std::intptr_t>(handle.value()), path);
}

Result<Folder> Folder::OpenChild(std::string_view name, bool create) const {
  // This folder is held open without delete sharing, so the path still leads
  // to it.
  return Open(path_, name, create);
}

Status Folder::MakePrivate() const {
  HANDLE handle = reinterpret_cast<HANDLE>(native_);
  if (const DWORD applied = makeHandlePrivate(handle, true); applied != ERROR_SUCCESS) {
    return SystemError("SetSecurityInfo", path_, applied);
  }
  std::string failed_entry;
  const DWORD listed = forEachEntry(path_, [&](const WIN32_FIND_DATAW& entry) -> DWORD {
    const std::string entry_path = joined(path_, Narrow(entry.cFileName));
    HANDLE inner = CreateFileW(
        Widen(entry_path).c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL | WRITE_DAC | WRITE_OWNER,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    DWORD result = ERROR_SUCCESS;
    if (inner == INVALID_HANDLE_VALUE) {
      result = GetLastError();
    } else {
      // A file with other names elsewhere is not this folder's to change: its
      // list is left alone rather than changed for every place it is seen.
      BY_HANDLE_FILE_INFORMATION information{};
      const bool linked_elsewhere =
          GetFileInformationByHandle(inner, &information) &&
          (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
          information.nNumberOfLinks > 1;
      if (!linked_elsewhere) {
        result = makeHandlePrivate(inner, (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
      }
      CloseHandle(inner);
    }
    if (result != ERROR_SUCCESS) failed_entry = entry_path;
    return result;
  });
  if (listed != ERROR_SUCCESS && listed != ERROR_FILE_NOT_FOUND && listed != ERROR_NO_MORE_FILES) {
    return SystemError("SetSecurityInfo", failed_entry.empty() ? path_ : failed_entry, listed);
  }
  return {};
}

Status Folder::Lock(std::string_view /*lock_file: the mutex needs none*/,
                    std::chrono::milliseconds bound, const std::function<void()>& waiting) {
  if (lock_ != -1) return {};
  HANDLE handle = reinterpret_cast<HANDLE>(native_);
  // The folder's identity, not its path: every spelling of the path, and
  // every session of the machine (Global), meets the same mutex.
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(handle, &information)) {
    return SystemError("GetFileInformationByHandle", path_, GetLastError(), kLockFailed);
  }
  std::wstring name = L"Global\\elvano-registration-";
  for (const DWORD part :
       {information.dwVolumeSerialNumber, information.nFileIndexHigh, information.nFileIndexLow}) {
    for (int shift = 28; shift >= 0; shift -= 4) name += L"0123456789abcdef"[(part >> shift) & 0xF];
  }
  // Open to SYSTEM and the Administrators group only, not to everyone the
  // creator's default list would let in, so no one else can hold it.
  Result<std::vector<unsigned char>> descriptor = internal::MutexSecurityDescriptor();
  if (!descriptor) return Fail(kLockFailed, "CreateMutex " + path_ + ": " + descriptor.detail());
  SECURITY_ATTRIBUTES attributes{static_cast<DWORD>(sizeof attributes), descriptor.value().data(),
                                 FALSE};
  HANDLE mutex = CreateMutexW(&attributes, FALSE, name.c_str());
  if (mutex == nullptr) return SystemError("CreateMutex", path_, GetLastError(), kLockFailed);
  const DWORD wait_ms = bound.count() <= 0              ? 0
                        : bound.count() >= INFINITE - 1 ? INFINITE - 1
                                                        : static_cast<DWORD>(bound.count());
  // An owner that ended without letting go leaves the mutex abandoned, which
  // hands it to the next waiter: nothing stale holds a run back.
  DWORD waited = WaitForSingleObject(mutex, 0);
  if (waited == WAIT_TIMEOUT && wait_ms > 0) {
    if (waiting) waiting();
    waited = WaitForSingleObject(mutex, wait_ms);
  }
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    const DWORD error = GetLastError();
    CloseHandle(mutex);
    if (waited == WAIT_TIMEOUT) {
      return Fail(kLockHeldElsewhere, "lock " + path_ + ": still held by another process after " +
                                          std::to_string(bound.count()) + " ms");
    }
    return SystemError("WaitForSingleObject", path_, error, kLockFailed);
  }
  lock_ = reinterpret_cast<std::intptr_t>(mutex);
  return {};
}

Status Folder::RemoveEmptyFolder(std::string_view name) const {
  const std::string path = joined(path_, name);
  if (!internal::IsPlainName(name, true)) return SystemError("rmdir", path, ERROR_INVALID_NAME);
  const std::wstring wide = Widen(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return SystemError("rmdir", path, GetLastError());
  // RemoveDirectory would take a junction or link away too: only a folder of its own.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return SystemError("rmdir", path, ERROR_DIRECTORY);
  }
  if (!RemoveDirectoryW(wide.c_str())) return SystemError("rmdir", path, GetLastError());
  return {};
}

Status Folder::WriteFilesTogether(std::span<const FileContent> files,
                                  std::size_t* failed_file) const {
  // The access asked for is not used: the folder's rights apply.
  std::vector<std::wstring> temporaries;
  // Takes every temporary file that is still there away, tells which file
  // failed, for whoever asked, and gives the failure back.
  const auto failed = [&](std::size_t index, const char* code, const char* operation,
                          DWORD error) -> Status {
    for (const std::wstring& temp : temporaries) DeleteFileW(temp.c_str());
    if (failed_file != nullptr) *failed_file = index;
    return SystemError(operation, joined(path_, files[index].name), error, code);
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!internal::IsPlainName(files[i].name, true)) {
      return failed(i, kFileCreateFailed, "create", ERROR_INVALID_NAME);
    }
    const DWORD attributes = GetFileAttributesW(Widen(joined(path_, files[i].name)).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
                                                  (attributes & FILE_ATTRIBUTE_DEVICE) != 0)) {
      return failed(i, kFileCreateFailed, "create", ERROR_DIRECTORY);
    }
  }
  removeTemporaryFiles(path_);

  // Every new content whole and on disk before any target changes.
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::wstring temp;
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 16 && handle == INVALID_HANDLE_VALUE; ++attempt) {
      temp = Widen(joined(path_, internal::TemporaryFileName(files[i].name)));
      handle = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS &&
          GetLastError() != ERROR_ALREADY_EXISTS) {
        break;
      }
    }
    if (handle == INVALID_HANDLE_VALUE) {
      return failed(i, kFileCreateFailed, "create", GetLastError());
    }
    temporaries.push_back(temp);
    const char* operation = "write";
    bool done = writeAndFlush(handle, files[i].bytes, operation);
    DWORD error = GetLastError();
    if (!CloseHandle(handle) && done) {
      operation = "close";
      error = GetLastError();
      done = false;
    }
    if (!done) return failed(i, kFileWriteFailed, operation, error);
  }
  // Then the renames, with nothing in between.
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::wstring target = Widen(joined(path_, files[i].name));
    // A read-only mark on the file replaced would refuse the rename (access
    // denied). The new file is ours and takes no mark; the old one gets its
    // mark back only when it stays.
    const DWORD attributes = GetFileAttributesW(target.c_str());
    const bool unmarked =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
        setEntryAttributes(target, attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    if (!MoveFileExW(temporaries[i].c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      const DWORD error = GetLastError();
      if (unmarked) setEntryAttributes(target, attributes);
      return failed(i, kFileWriteFailed, "rename", error);
    }
  }
  return {};
}

Status Folder::ProveWritable() const {
  removeTemporaryFiles(path_);
  const std::string temp = joined(path_, internal::TemporaryFileName(internal::kWritableProofName));
  const std::wstring wide = Widen(temp);
  const auto failed = [&](const char* code, const char* operation, DWORD error) -> Status {
    return SystemError(operation, temp, error, code);
  };
  HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return failed(kFileCreateFailed, "create", GetLastError());
  }
  const char* operation = "write";
  bool done = writeAndFlush(handle, std::string(internal::kWritableProofBytes, '\0'), operation);
  DWORD error = GetLastError();
  if (!CloseHandle(handle) && done) {
    operation = "close";
    error = GetLastError();
    done = false;
  }
  const bool removed = DeleteFileW(wide.c_str()) != 0;
  if (done && !removed) {
    operation = "delete";
    error = GetLastError();
    done = false;
  }
  if (!done) return failed(kFileWriteFailed, operation, error);
  return {};
}

Status Folder::RemoveEntry(std::string_view name) const {
  const std::string path = joined(path_, name);
  if (!internal::IsPlainName(name, true)) return SystemError("delete", path, ERROR_INVALID_NAME);
  const std::wstring wide = Widen(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return isNotFound(error) ? Status() : Status(SystemError("delete", path, error));
  }
  // A folder, or a link or junction to one, is removed as a folder: the link
  // goes, never what it names.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    if (RemoveDirectoryW(wide.c_str())) return {};
    return SystemError("rmdir", path, GetLastError());
  }
  if (DeleteFileW(wide.c_str())) return {};
  DWORD error = GetLastError();
  if (error == ERROR_ACCESS_DENIED && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
      SetFileAttributesW(wide.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
    if (DeleteFileW(wide.c_str())) return {};
    error = GetLastError();
    SetFileAttributesW(wide.c_str(), attributes);  // put the mark back on a file that stays
  }
  if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES && isNotFound(GetLastError())) {
    return {};
  }
  return SystemError("delete", path, error);
}

void Folder::close() {
  if (lock_ != -1) {
    ReleaseMutex(reinterpret_cast<HANDLE>(lock_));
    CloseHandle(reinterpret_cast<HANDLE>(lock_));
  }
  lock_ = -1;
  if (native_ != -1) CloseHandle(reinterpret_cast<HANDLE>(native_));
  native_ = -1;
}

namespace internal {

// Shared with a read left waiting on its own thread, which may outlive the reader.
struct ReadChunk {
  char bytes[65536];
};

struct FileReader::State {
  HANDLE handle;
  std::string path;
  std::optional<std::uint64_t> size;  // a disk file's
  bool disk;
  std::shared_ptr<ReadChunk> chunk = std::make_shared<ReadChunk>();
  bool left_waiting = false;  // a read still waits on the handle
  ~State() {
    if (!left_waiting) CloseHandle(handle);
  }
};

Result<FileReader> FileReader::Open(const std::string& path) {
  HANDLE handle = CreateFileW(Widen(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return SystemError("open", path, GetLastError());
  const bool disk = GetFileType(handle) == FILE_TYPE_DISK;
  LARGE_INTEGER size{};
  std::optional<std::uint64_t> known;
  if (disk && GetFileSizeEx(handle, &size) && size.QuadPart >= 0) {
    known = static_cast<std::uint64_t>(size.QuadPart);
  }
  // Made in place: a State closes the handle when it goes.
  return FileReader(std::unique_ptr<State>(new State{handle, path, known, disk}));
}

std::optional<std::uint64_t> FileReader::Size() const { return state_->size; }

Result<std::size_t> FileReader::Read(std::span<char> into, std::chrono::milliseconds stall) {
  struct Done {
    bool ok;
    DWORD got;
    DWORD error;
  };
  const HANDLE handle = state_->handle;
  const std::shared_ptr<ReadChunk> chunk = state_->chunk;
  const DWORD wanted = static_cast<DWORD>(std::min(sizeof chunk->bytes, into.size()));
  const auto read = [handle, chunk, wanted] {
    DWORD got = 0;
    const bool ok = ReadFile(handle, chunk->bytes, wanted, &got, nullptr) != 0;
    return Done{ok, got, ok ? ERROR_SUCCESS : GetLastError()};
  };
  // A disk file always gives its bytes; a pipe or device may not.
  const std::optional<Done> done =
      state_->disk ? std::optional<Done>(read())
                   : RunWithin<Done>(read, std::chrono::steady_clock::now() + stall);
  if (!done) {
    // The handle stays open for the read still waiting on it.
    state_->left_waiting = true;
    return StallError(state_->path, stall);
  }
  if (!done->ok) return SystemError("read", state_->path, done->error);
  std::copy_n(chunk->bytes, done->got, into.data());
  return static_cast<std::size_t>(done->got);
}

FileReader::FileReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
FileReader::FileReader(FileReader&& other) noexcept = default;
FileReader& FileReader::operator=(FileReader&& other) noexcept = default;
FileReader::~FileReader() = default;

Result<std::vector<unsigned char>> PrivateSecurityDescriptor(bool for_folder, Owner owner,
                                                             DWORD access) {
  std::vector<unsigned char> descriptor;
  if (const DWORD error = buildPrivateDescriptor(for_folder, owner, access, descriptor);
      error != ERROR_SUCCESS) {
    return Fail(kFileSystemError, SystemText(error));
  }
  return descriptor;
}

Result<std::vector<unsigned char>> MutexSecurityDescriptor() {
  return PrivateSecurityDescriptor(/*for_folder=*/false, Owner::CreatorDefault, MUTEX_ALL_ACCESS);
}

std::string SystemText(DWORD error) {
  std::string reason = SystemErrorText(error);
  if (reason.empty()) reason = "error " + std::to_string(error);
  return reason;
}

Error SystemError(const char* operation, const std::string& path, DWORD error, const char* code) {
  return Fail(code, std::string(operation) + " " + path + ": " + SystemText(error));
}

}  // namespace internal

}  // namespace elvano::platform
