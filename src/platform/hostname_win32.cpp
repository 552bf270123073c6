#include <windows.h>

#include <string>

#include "platform/hostname.h"

namespace elvano::platform {

std::optional<std::string> HostName() {
  DWORD size = 64;
  std::wstring buffer;
  for (int attempt = 0; attempt < 2; ++attempt) {
    buffer.assign(size, L'\0');
    if (GetComputerNameExW(ComputerNamePhysicalDnsHostname, buffer.data(), &size)) {
      buffer.resize(size);
      const int bytes = WideCharToMultiByte(CP_UTF8, 0, buffer.data(), static_cast<int>(size),
                                            nullptr, 0, nullptr, nullptr);
      std::string out(static_cast<std::size_t>(bytes), '\0');
      WideCharToMultiByte(CP_UTF8, 0, buffer.data(), static_cast<int>(size), out.data(), bytes,
                          nullptr, nullptr);
      return out;
    }
    if (GetLastError() != ERROR_MORE_DATA) break;
  }
  return std::nullopt;
}

}  // namespace elvano::platform
