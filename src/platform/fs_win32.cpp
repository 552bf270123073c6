#include <windows.h>
// After windows.h.
#include <aclapi.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"
#include "platform/fs_internal.h"
#include "platform/fs_win32_internal.h"
#include "platform/run_within.h"
#include "platform/wide_win32.h"

namespace elvano::platform {
namespace {

using internal::SystemError;

bool isSeparator(char c) { return c == '/' || c == '\\'; }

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

// Where each element of the path ends, either separator counting.
std::vector<std::size_t> elementEnds(const std::string& path) {
  std::vector<std::size_t> ends;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (!isSeparator(path[i]) && (i + 1 == path.size() || isSeparator(path[i + 1]))) {
      ends.push_back(i + 1);
    }
  }
  return ends;
}

bool isNotFound(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

std::string joined(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (!path.empty() && !isSeparator(path.back())) path += '/';
  path += name;
  return path;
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

DWORD buildPrivateAcl(bool for_folder, PrivateAcl& out) {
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
    entries[i].grfAccessPermissions = FILE_ALL_ACCESS;
    entries[i].grfAccessMode = SET_ACCESS;
    entries[i].grfInheritance = for_folder ? SUB_CONTAINERS_AND_OBJECTS_INHERIT : NO_INHERITANCE;
    entries[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entries[i].Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    entries[i].Trustee.ptstrName = static_cast<LPWSTR>(sids[i]);
  }
  return SetEntriesInAclW(2, entries, nullptr, &out.acl);
}

// Gives the object behind the handle the private access list, protected from
// what its parent would pass on, and the Administrators group as its owner,
// so that no one who made it keeps the owner's right to change the list.
DWORD makeHandlePrivate(HANDLE handle, bool is_folder) {
  DWORD error = ERROR_SUCCESS;
  std::vector<unsigned char> descriptor =
      internal::PrivateSecurityDescriptor(is_folder, internal::Owner::Administrators, error);
  if (descriptor.empty()) return error;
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

}  // namespace

PathKind GetPathKind(const std::string& path) {
  DWORD attributes = 0;
  if (!attributesOf(path, attributes)) return PathKind::Missing;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return PathKind::Folder;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return PathKind::Other;
  return PathKind::File;
}

bool PathExists(const std::string& path) { return GetPathKind(path) != PathKind::Missing; }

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
  const std::vector<std::size_t> ends = elementEnds(path);
  std::size_t first_missing = ends.size();
  while (first_missing > 0) {
    const std::string prefix = path.substr(0, ends[first_missing - 1]);
    if (GetFileAttributesW(Widen(prefix).c_str()) != INVALID_FILE_ATTRIBUTES ||
        !isNotFound(GetLastError())) {
      break;
    }
    --first_missing;
  }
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
  if (!handle) return Error{handle.error()};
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

Status Folder::Lock(std::chrono::milliseconds bound) {
  if (lock_ != -1) return {};
  HANDLE handle = reinterpret_cast<HANDLE>(native_);
  // The folder's identity, not its path: every spelling of the path, and
  // every session of the machine (Global), meets the same mutex.
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(handle, &information)) {
    return SystemError("GetFileInformationByHandle", path_, GetLastError());
  }
  std::wstring name = L"Global\\elvano-registration-";
  for (const DWORD part :
       {information.dwVolumeSerialNumber, information.nFileIndexHigh, information.nFileIndexLow}) {
    for (int shift = 28; shift >= 0; shift -= 4) name += L"0123456789abcdef"[(part >> shift) & 0xF];
  }
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  if (mutex == nullptr) return SystemError("CreateMutex", path_, GetLastError());
  const DWORD wait_ms = bound.count() <= 0              ? 0
                        : bound.count() >= INFINITE - 1 ? INFINITE - 1
                                                        : static_cast<DWORD>(bound.count());
  // An owner that ended without letting go leaves the mutex abandoned, which
  // hands it to the next waiter: nothing stale holds a run back.
  const DWORD waited = WaitForSingleObject(mutex, wait_ms);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    const DWORD error = GetLastError();
    CloseHandle(mutex);
    if (waited == WAIT_TIMEOUT) {
      return Fail("lock " + path_ + ": still held by another process after " +
                  std::to_string(bound.count()) + " ms");
    }
    return SystemError("WaitForSingleObject", path_, error);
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

WriteOutcome Folder::WriteFileAtomically(std::string_view name, std::string_view bytes,
                                         FileAccess /*access: the folder's rights apply*/,
                                         std::string* reason) const {
  const std::string target = joined(path_, name);
  // Records why, for whoever asked, and gives the outcome back.
  const auto failed = [&](WriteOutcome outcome, const char* operation, DWORD error) {
    if (reason != nullptr) *reason = SystemError(operation, target, error).code;
    return outcome;
  };
  if (!internal::IsPlainName(name, true)) {
    return failed(WriteOutcome::CreateFailed, "create", ERROR_INVALID_NAME);
  }
  const std::wstring wide_target = Widen(target);
  const DWORD attributes = GetFileAttributesW(wide_target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || (attributes & FILE_ATTRIBUTE_DEVICE) != 0)) {
    return failed(WriteOutcome::CreateFailed, "create", ERROR_DIRECTORY);
  }
  forEachEntry(path_, [&](const WIN32_FIND_DATAW& entry) -> DWORD {
    if (isTemporaryEntry(entry)) {
      DeleteFileW(Widen(joined(path_, Narrow(entry.cFileName))).c_str());
    }
    return ERROR_SUCCESS;
  });

  std::wstring temp;
  HANDLE handle = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 16 && handle == INVALID_HANDLE_VALUE; ++attempt) {
    temp = Widen(joined(path_, internal::TemporaryFileName(name)));
    handle = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
      break;
    }
  }
  if (handle == INVALID_HANDLE_VALUE) {
    return failed(WriteOutcome::CreateFailed, "create", GetLastError());
  }

  const char* operation = "write";
  bool done = writeAll(handle, bytes);
  if (done) {
    operation = "flush";
    done = FlushFileBuffers(handle) != 0;
  }
  DWORD error = GetLastError();
  if (!CloseHandle(handle) && done) {
    operation = "close";
    error = GetLastError();
    done = false;
  }
  if (done && !MoveFileExW(temp.c_str(), wide_target.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    operation = "rename";
    error = GetLastError();
    done = false;
  }
  if (!done) {
    DeleteFileW(temp.c_str());
    return failed(WriteOutcome::WriteFailed, operation, error);
  }
  return WriteOutcome::Ok;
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

Result<std::string> ReadWholeFile(const std::string& path, std::size_t max_bytes,
                                  std::chrono::milliseconds stall) {
  HANDLE handle = CreateFileW(Widen(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return SystemError("open", path, GetLastError());
  std::string content;
  // The size a disk file reports only sizes the first allocation; the bound is
  // kept by reading. Growing from a power of two keeps the last reallocation
  // of a bound that is one at half the bound.
  constexpr std::size_t kFirstAllocation = 1 << 20;
  std::size_t first = kFirstAllocation;
  LARGE_INTEGER size{};
  const bool disk = GetFileType(handle) == FILE_TYPE_DISK;
  if (disk && GetFileSizeEx(handle, &size) && size.QuadPart >= 0) {
    first = static_cast<std::size_t>(
        std::min<unsigned long long>(static_cast<unsigned long long>(size.QuadPart), max_bytes));
  }
  content.reserve(std::min(first, max_bytes));
  // Shared with a read left waiting on its own thread, which may outlive this call.
  struct Chunk {
    char bytes[65536];
  };
  const auto buffer = std::make_shared<Chunk>();
  struct Read {
    bool ok;
    DWORD got;
    DWORD error;
  };
  for (;;) {
    const std::size_t room = max_bytes - content.size();
    const DWORD wanted = static_cast<DWORD>(std::min(sizeof buffer->bytes, room + 1));
    const auto read = [handle, buffer, wanted] {
      DWORD got = 0;
      const bool ok = ReadFile(handle, buffer->bytes, wanted, &got, nullptr) != 0;
      return Read{ok, got, ok ? ERROR_SUCCESS : GetLastError()};
    };
    // A disk file always gives its bytes; a pipe or device may not.
    const std::optional<Read> done =
        disk ? std::optional<Read>(read())
             : RunWithin<Read>(read, std::chrono::steady_clock::now() + stall);
    if (!done) {
      // The handle stays open for the read still waiting on it; the run ends.
      return Fail("read " + path + ": nothing came for " +
                  std::to_string(std::chrono::duration_cast<std::chrono::seconds>(stall).count()) +
                  " s");
    }
    if (!done->ok) {
      CloseHandle(handle);
      return SystemError("read", path, done->error);
    }
    if (done->got == 0) break;
    if (done->got > room) {
      CloseHandle(handle);
      return Fail(path + " holds more than " + std::to_string(max_bytes) + " bytes");
    }
    content.append(buffer->bytes, done->got);
  }
  CloseHandle(handle);
  return content;
}

namespace internal {

std::vector<unsigned char> PrivateSecurityDescriptor(bool for_folder, Owner owner, DWORD& error) {
  PrivateAcl acl;
  if ((error = buildPrivateAcl(for_folder, acl)) != ERROR_SUCCESS) return {};
  SECURITY_DESCRIPTOR absolute{};
  DWORD size = 0;
  if (!InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION) ||
      (owner == Owner::Administrators &&
       !SetSecurityDescriptorOwner(&absolute, acl.admins_sid, FALSE)) ||
      !SetSecurityDescriptorDacl(&absolute, TRUE, acl.acl, FALSE) ||
      !SetSecurityDescriptorControl(&absolute, SE_DACL_PROTECTED, SE_DACL_PROTECTED) ||
      (!MakeSelfRelativeSD(&absolute, nullptr, &size) &&
       GetLastError() != ERROR_INSUFFICIENT_BUFFER)) {
    error = GetLastError();
    return {};
  }
  std::vector<unsigned char> descriptor(size);
  if (!MakeSelfRelativeSD(&absolute, descriptor.data(), &size)) {
    error = GetLastError();
    return {};
  }
  return descriptor;
}

Error SystemError(const char* operation, const std::string& path, DWORD error) {
  // The wide form: the ANSI one would give the system's text in the ANSI code page.
  wchar_t* message = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::string reason = length > 0 && message != nullptr ? Narrow(std::wstring_view(message, length))
                                                        : "error " + std::to_string(error);
  if (message != nullptr) LocalFree(message);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.')) {
    reason.pop_back();
  }
  return Fail(std::string(operation) + " " + path + ": " + reason);
}

}  // namespace internal

}  // namespace elvano::platform
