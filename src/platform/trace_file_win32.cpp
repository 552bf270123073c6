/*
 * Windows half of TraceFile. Open first checks the path against the kept-off list. It then creates
 * or opens the file with a protected access list and refuses anything that is not a plain disk
 * file with one link, or that is the configuration file. It sets the access list again on a file
 * that already existed, and reads the last byte to record whether the last line was cut.
 * appendWhole writes each line at the current end through an explicit offset and cuts the file
 * back after a partial write; close releases the handle. IdentityOf and FolderChain compare files
 * and folders by volume and file index rather than by spelling.
 */
#include <aclapi.h>
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/fs_win32_internal.h"
#include "platform/trace_file.h"
#include "platform/trace_file_internal.h"
#include "platform/trace_file_win32_internal.h"
#include "platform/wide_win32.h"

namespace elvano::platform {
using internal::SystemError;

namespace internal {

// Returns the bytes of a self-relative descriptor. Open points SECURITY_ATTRIBUTES at them and
// reads the DACL back out of them, so the vector must outlive both uses.
Result<std::vector<unsigned char>> TraceFileSecurityDescriptor() {
  // The data folders' access list, protected from the parent's; the owner
  // stays the creator's default.
  return PrivateSecurityDescriptor(/*for_folder=*/false, Owner::CreatorDefault);
}

namespace {

// A volume serial plus a 64-bit index built from the two 32-bit halves: for example, high 1 and
// low 2 give 0x100000002. Two paths name the same file only when both parts match.
FileIdentity identityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber,
          (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// Access 0 opens the path for its attributes only, and the wide sharing avoids clashing with other
// openers. Backup semantics lets folders open as well. With no reparse-point flag, links and
// junctions are followed to what they name.
HANDLE openForQuery(const std::string& path) {
  return CreateFileW(Widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

// Gives nullopt when the path cannot be opened or queried, as for a missing file, so a missing
// path never equals an opened file.
std::optional<FileIdentity> IdentityOf(const std::string& path) {
  HANDLE handle = openForQuery(path);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(handle, &info) != 0;
  CloseHandle(handle);
  if (!known) return std::nullopt;
  return identityOf(info);
}

// Gives the identities of the folder and of each folder above it, or an empty chain when the
// folder cannot be opened.
std::vector<FileIdentity> FolderChain(const std::string& folder) {
  // The path the folder really has (junctions and links resolved), walked up.
  std::vector<FileIdentity> chain;
  HANDLE handle = openForQuery(folder);
  if (handle == INVALID_HANDLE_VALUE) return chain;
  // 32768 wide characters is the longest path the wide API accepts.
  std::wstring real(32768, L'\0');
  const DWORD length = GetFinalPathNameByHandleW(
      handle, real.data(), static_cast<DWORD>(real.size()), FILE_NAME_NORMALIZED);
  CloseHandle(handle);
  // A length of 0 means the call failed, and a length that does not fit means the buffer was too
  // small; either way the chain stays empty.
  if (length == 0 || length >= real.size()) return chain;
  real.resize(length);
  for (std::string at = Narrow(real);;) {
    // A level whose identity cannot be read is skipped and the walk goes on upwards.
    if (const std::optional<FileIdentity> here = IdentityOf(at)) chain.push_back(*here);
    const std::string parent = ParentOf(at);
    if (parent == at || parent.size() < 3) break;
    at = parent;
  }
  return chain;
}

}  // namespace internal

namespace {

// Closes the handle and reports kTraceFileRefused, which sets a policy refusal apart from the
// kTraceFileError of a failing system call.
Result<TraceFile> refuse(HANDLE handle, std::string reason) {
  CloseHandle(handle);
  return Fail(kTraceFileRefused, std::move(reason));
}

Error systemError(const char* operation, const std::string& path, DWORD error) {
  return SystemError(operation, path, error, kTraceFileError);
}

bool sizeOf(HANDLE handle, LARGE_INTEGER& size) { return GetFileSizeEx(handle, &size) != 0; }

// Carries a 64-bit offset split into the low and high fields, which ReadFile and WriteFile then
// use as the position.
OVERLAPPED at(LARGE_INTEGER offset) {
  OVERLAPPED where{};
  where.Offset = offset.LowPart;
  where.OffsetHigh = static_cast<DWORD>(offset.HighPart);
  return where;
}

}  // namespace

Result<TraceFile> TraceFile::Open(const std::string& path, const TraceKeptOff& kept_off) {
  // The kept-off check comes before CreateFileW, so a refused path such as a missing configuration
  // file is never created.
  if (std::string reason = internal::KeptOffReason(path, kept_off); !reason.empty()) {
    return Fail(kTraceFileRefused, std::move(reason));
  }
  Result<std::vector<unsigned char>> descriptor = internal::TraceFileSecurityDescriptor();
  if (!descriptor) {
    return Fail(kTraceFileError, "build access list " + path + ": " + descriptor.detail());
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.value().data(), FALSE};
  // A reparse point at the path is opened itself, never followed, and then
  // refused below. Written at the end it had when each line goes out, and
  // read to see whether the last line was cut; the access list is set anew
  // on a file that was there.
  HANDLE handle = CreateFileW(Widen(path).c_str(),
                              FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA | READ_CONTROL |
                                  WRITE_DAC | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return systemError("open", path, GetLastError());
  // With OPEN_ALWAYS, success also sets ERROR_ALREADY_EXISTS when the file was there. It must be
  // read now, before another call overwrites it.
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  BY_HANDLE_FILE_INFORMATION info{};
  // Pipes and devices fail the disk type test, and folders and reparse points fail the attribute
  // test.
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    return refuse(handle, path + " is not a regular file");
  }
  const internal::FileIdentity opened = internal::identityOf(info);
  // Compared by identity, so another spelling of the configuration file is caught. Empty entries
  // are skipped.
  for (const std::string& file : kept_off.files) {
    if (!file.empty() && internal::IdentityOf(file) == opened) {
      return refuse(handle, path + " is the configuration file " + file);
    }
  }
  if (info.nNumberOfLinks != 1) return refuse(handle, path + " has more than one link");
  // A new file got the descriptor when it was created, so only an existing one needs its access
  // list set again.
  if (existed) {
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL acl = nullptr;
    // `acl` points into the descriptor's bytes and is not a copy, so `descriptor` must stay alive
    // until SetSecurityInfo below.
    if (!GetSecurityDescriptorDacl(descriptor.value().data(), &present, &acl, &defaulted)) {
      const DWORD failed = GetLastError();
      CloseHandle(handle);
      return systemError("read access list", path, failed);
    }
    // Only whoever may change the file's rights (its owner) gets this far.
    if (const DWORD failed = SetSecurityInfo(
            handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
            nullptr, nullptr, acl, nullptr);
        failed != ERROR_SUCCESS) {
      CloseHandle(handle);
      return systemError("set access list", path, failed);
    }
  }
  // Starts as a line feed, so an empty file counts as not cut.
  char last = '\n';
  LARGE_INTEGER size{};
  if (!sizeOf(handle, size)) {
    const DWORD failed = GetLastError();
    CloseHandle(handle);
    return systemError("size", path, failed);
  }
  if (size.QuadPart > 0) {
    LARGE_INTEGER before_end = size;
    --before_end.QuadPart;
    OVERLAPPED where = at(before_end);
    DWORD got = 0;
    // Reads the byte at size minus 1; for example, content ending in "ev" leaves 'v' here and
    // marks the last line as cut.
    if (!ReadFile(handle, &last, 1, &got, &where) || got != 1) {
      const DWORD failed = GetLastError();
      CloseHandle(handle);
      return systemError("read", path, failed);
    }
  }
  // The handle is stored as an integer; the second argument says whether the last line lacks its
  // line end.
  return TraceFile(reinterpret_cast<std::intptr_t>(handle), last != '\n');
}

// Each call reads the current size and writes the whole line at that offset. It reports true only
// when every byte went out.
bool TraceFile::appendWhole(std::string_view bytes) {
  HANDLE handle = reinterpret_cast<HANDLE>(native_);
  LARGE_INTEGER end{};
  // If the size cannot be read, nothing is written.
  if (!sizeOf(handle, end)) return false;
  OVERLAPPED where = at(end);
  DWORD written = 0;
  if (WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, &where) &&
      written == bytes.size()) {
    return true;
  }
  // Part of a line would glue the next run's first line to it.
  if (written > 0) {
    // Sets the end back to the size read before the write, which drops the partial bytes. The
    // result is ignored because false is returned either way.
    FILE_END_OF_FILE_INFO cut{};
    cut.EndOfFile = end;
    (void)SetFileInformationByHandle(handle, FileEndOfFileInfo, &cut, sizeof cut);
  }
  return false;
}

// -1 marks a TraceFile with no handle, so calls after the first do nothing.
void TraceFile::close() {
  if (native_ != -1) CloseHandle(reinterpret_cast<HANDLE>(native_));
  native_ = -1;
}

}  // namespace elvano::platform
