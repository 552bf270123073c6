#include <windows.h>

#include <string>

#include "platform/env.h"
#include "platform/wide_win32.h"

namespace elvano::platform {
namespace {}  // namespace

std::optional<std::string> GetEnv(const char* name) {
  const std::wstring wide_name = Widen(name);
  std::wstring buffer(256, L'\0');
  // The value may change between the size query and the read: retry a few times.
  for (int attempt = 0; attempt < 8; ++attempt) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), buffer.data(),
                                                 static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < buffer.size()) {
      buffer.resize(length);
      return Narrow(buffer);
    }
    buffer.assign(static_cast<std::size_t>(length), L'\0');  // length includes the NUL here
  }
  return std::nullopt;
}

}  // namespace elvano::platform
