/*
 * Asks Windows for the physical DNS host name as wide text, retrying once with a larger buffer if
 * needed, and returns it narrowed, or nothing on failure.
 */
#include <windows.h>

#include <string>

#include "platform/hostname.h"
#include "platform/wide_win32.h"

namespace elvano::platform {

std::optional<std::string> HostName() {
  DWORD size = 64;
  std::wstring buffer;
  for (int attempt = 0; attempt < 2; ++attempt) {
    buffer.assign(size, L'\0');
    if (GetComputerNameExW(ComputerNamePhysicalDnsHostname, buffer.data(), &size)) {
      // On success, size holds the characters written without the terminating null, so this trims
      // the zero padding.
      buffer.resize(size);
      return Narrow(buffer);
    }
    // On ERROR_MORE_DATA, size holds the length needed including the terminator, so the second
    // attempt fits.
    if (GetLastError() != ERROR_MORE_DATA) break;
  }
  return std::nullopt;
}

}  // namespace elvano::platform
