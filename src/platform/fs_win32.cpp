#include <windows.h>
// After windows.h.
#include <aclapi.h>

#include <algorithm>
#include <string>

#include "platform/fs.h"
#include "platform/wide_win32.h"

namespace elvano::platform {
namespace {

Error systemError(const char* operation, const std::string& path, DWORD error) {
  char* message = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&message), 0, nullptr);
  std::string reason = length > 0 && message != nullptr ? std::string(message, length)
                                                        : "error " + std::to_string(error);
  if (message != nullptr) LocalFree(message);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.')) {
    reason.pop_back();
  }
  return Fail(std::string(operation) + " " + path + ": " + reason);
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// The parent of a path, either separator counting; "" when there is none.
// Roots ("C:\", "\\server\share") are their own parents, which ends the walk.
std::string parentOf(const std::string& path) {
  std::size_t end = path.size();
  while (end > 1 && isSeparator(path[end - 1])) --end;
  std::size_t cut = end;
  while (cut > 0 && !isSeparator(path[cut - 1])) --cut;
  if (cut == 0) return std::string();
  std::size_t parent_end = cut - 1;
  while (parent_end > 0 && isSeparator(path[parent_end - 1])) --parent_end;
  if (parent_end == 0) return path.substr(0, 1);
  std::string parent = path.substr(0, parent_end);
  if (parent.size() == 2 && parent[1] == ':') parent += path[parent_end];  // "C:\"
  return parent;
}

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

}  // namespace

PathKind GetPathKind(const std::string& path) {
  DWORD attributes = 0;
  if (!attributesOf(path, attributes)) return PathKind::Missing;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return PathKind::Folder;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return PathKind::Other;
  return PathKind::File;
}

bool PathExists(const std::string& path) { return GetPathKind(path) != PathKind::Missing; }

Status CreateFolders(const std::string& path) {
  const PathKind kind = GetPathKind(path);
  if (kind == PathKind::Folder) return {};
  if (kind != PathKind::Missing) return systemError("mkdir", path, ERROR_ALREADY_EXISTS);
  const std::string parent = parentOf(path);
  if (!parent.empty() && parent != path) {
    if (Status made = CreateFolders(parent); !made) return made;
  }
  if (!CreateDirectoryW(Widen(path).c_str(), nullptr)) {
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS && GetPathKind(path) == PathKind::Folder) return {};
    return systemError("mkdir", path, error);
  }
  return {};
}

Status RestrictFolderAccess(const std::string& path) {
  BYTE system_sid[SECURITY_MAX_SID_SIZE];
  BYTE admins_sid[SECURITY_MAX_SID_SIZE];
  DWORD system_size = sizeof system_sid;
  DWORD admins_size = sizeof admins_sid;
  if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, system_sid, &system_size) ||
      !CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins_sid, &admins_size)) {
    return systemError("CreateWellKnownSid", path, GetLastError());
  }

  EXPLICIT_ACCESS_W entries[2] = {};
  PSID sids[2] = {system_sid, admins_sid};
  for (int i = 0; i < 2; ++i) {
    entries[i].grfAccessPermissions = FILE_ALL_ACCESS;
    entries[i].grfAccessMode = SET_ACCESS;
    entries[i].grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    entries[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entries[i].Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    entries[i].Trustee.ptstrName = static_cast<LPWSTR>(sids[i]);
  }
  PACL acl = nullptr;
  const DWORD built = SetEntriesInAclW(2, entries, nullptr, &acl);
  if (built != ERROR_SUCCESS) return systemError("SetEntriesInAcl", path, built);

  std::wstring wide = Widen(path);
  const DWORD applied = SetNamedSecurityInfoW(
      wide.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
      nullptr, nullptr, acl, nullptr);
  LocalFree(acl);
  if (applied != ERROR_SUCCESS) return systemError("SetNamedSecurityInfo", path, applied);
  return {};
}

WriteOutcome WriteFileAtomically(const std::string& path, std::string_view bytes,
                                 FileAccess /*access: the folder's rights apply*/) {
  const PathKind kind = GetPathKind(path);
  if (kind == PathKind::Folder || kind == PathKind::Other) return WriteOutcome::CreateFailed;

  std::size_t cut = path.size();
  while (cut > 0 && !isSeparator(path[cut - 1])) --cut;
  const std::string folder = path.substr(0, cut);  // with its separator, or ""
  const std::string name = path.substr(cut);
  if (name.empty()) return WriteOutcome::CreateFailed;

  static unsigned counter = 0;
  std::wstring temp;
  HANDLE handle = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE; ++attempt) {
    const std::string candidate = folder + "." + name + ".tmp-" +
                                  std::to_string(GetCurrentProcessId()) + "-" +
                                  std::to_string(GetTickCount()) + "-" + std::to_string(++counter);
    temp = Widen(candidate);
    handle = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
      break;
    }
  }
  if (handle == INVALID_HANDLE_VALUE) return WriteOutcome::CreateFailed;

  const bool written = writeAll(handle, bytes) && FlushFileBuffers(handle);
  const bool closed = CloseHandle(handle) != 0;
  if (!written || !closed ||
      !MoveFileExW(temp.c_str(), Widen(path).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileW(temp.c_str());
    return WriteOutcome::WriteFailed;
  }
  return WriteOutcome::Ok;
}

Status RemoveFile(const std::string& path) {
  const std::wstring wide = Widen(path);
  if (DeleteFileW(wide.c_str())) return {};
  DWORD error = GetLastError();
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
      SetFileAttributesW(wide.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
    if (DeleteFileW(wide.c_str())) return {};
    error = GetLastError();
    SetFileAttributesW(wide.c_str(), attributes);  // put the mark back on a file that stays
  }
  return systemError("delete", path, error);
}

Status RemoveEmptyFolder(const std::string& path) {
  if (!RemoveDirectoryW(Widen(path).c_str())) return systemError("rmdir", path, GetLastError());
  return {};
}

Result<std::string> ReadWholeFile(const std::string& path, std::size_t max_bytes) {
  HANDLE handle = CreateFileW(Widen(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return systemError("open", path, GetLastError());
  std::string content;
  // The size a disk file reports only sizes the first allocation; the bound is
  // kept by reading. Growing from a power of two keeps the last reallocation
  // of a bound that is one at half the bound.
  constexpr std::size_t kFirstAllocation = 1 << 20;
  std::size_t first = kFirstAllocation;
  LARGE_INTEGER size{};
  if (GetFileType(handle) == FILE_TYPE_DISK && GetFileSizeEx(handle, &size) && size.QuadPart >= 0) {
    first = static_cast<std::size_t>(
        std::min<unsigned long long>(static_cast<unsigned long long>(size.QuadPart), max_bytes));
  }
  content.reserve(std::min(first, max_bytes));
  char buffer[65536];
  for (;;) {
    const std::size_t room = max_bytes - content.size();
    DWORD got = 0;
    const DWORD wanted = static_cast<DWORD>(std::min(sizeof buffer, room + 1));
    if (!ReadFile(handle, buffer, wanted, &got, nullptr)) {
      const DWORD error = GetLastError();
      CloseHandle(handle);
      return systemError("read", path, error);
    }
    if (got == 0) break;
    if (got > room) {
      CloseHandle(handle);
      return Fail(path + " holds more than " + std::to_string(max_bytes) + " bytes");
    }
    content.append(buffer, got);
  }
  CloseHandle(handle);
  return content;
}

}  // namespace elvano::platform
