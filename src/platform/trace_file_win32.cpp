#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/fs_win32_internal.h"
#include "platform/trace_file.h"
#include "platform/trace_file_win32_internal.h"
#include "platform/wide_win32.h"

namespace elvano::platform {
using internal::SystemError;

namespace internal {

std::vector<unsigned char> TraceFileSecurityDescriptor(DWORD& error) {
  // The data folders' access list, protected from the parent's; the owner
  // stays the creator's default.
  return PrivateSecurityDescriptor(/*for_folder=*/false, Owner::CreatorDefault, error);
}

}  // namespace internal

Result<TraceFile> TraceFile::Open(const std::string& path) {
  DWORD error = ERROR_SUCCESS;
  std::vector<unsigned char> descriptor = internal::TraceFileSecurityDescriptor(error);
  if (descriptor.empty()) return SystemError("build access list", path, error);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.data(), FALSE};
  // A reparse point at the path is opened itself, never followed, and then
  // refused below.
  HANDLE handle = CreateFileW(Widen(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return SystemError("open", path, GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    CloseHandle(handle);
    return Fail(path + " is not a regular file");
  }
  return TraceFile(reinterpret_cast<std::intptr_t>(handle));
}

bool TraceFile::Append(std::string_view bytes) {
  if (native_ == -1) return false;
  DWORD written = 0;
  return WriteFile(reinterpret_cast<HANDLE>(native_), bytes.data(),
                   static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

void TraceFile::close() {
  if (native_ != -1) CloseHandle(reinterpret_cast<HANDLE>(native_));
  native_ = -1;
}

}  // namespace elvano::platform
