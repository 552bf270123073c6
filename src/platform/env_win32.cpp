#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/env.h"
#include "platform/wide_win32.h"

namespace elvano::platform {
namespace {

// Reads the variable into `value`; false when it is not set.
bool readVariable(const std::wstring& name, std::wstring& value) {
  value.assign(256, L'\0');
  // The value may change between the size query and the read: retry a few times.
  for (int attempt = 0; attempt < 8; ++attempt) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length =
        GetEnvironmentVariableW(name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      value.clear();
      return GetLastError() != ERROR_ENVVAR_NOT_FOUND;
    }
    if (length < value.size()) {
      value.resize(length);
      return true;
    }
    value.assign(static_cast<std::size_t>(length), L'\0');  // length includes the NUL here
  }
  return false;
}

}  // namespace

std::optional<std::string> GetEnv(const char* name) {
  std::wstring value;
  if (!readVariable(Widen(name), value)) return std::nullopt;
  return Narrow(value);
}

std::optional<Secret> TakeSecretEnv(const char* name) {
  const std::wstring wide_name = Widen(name);
  std::wstring value;
  if (!readVariable(wide_name, value)) return std::nullopt;
  Secret secret(Narrow(value));
  // A value of the same length is written where the old one stood; removing
  // the variable then moves the rest of the block over it and leaves no copy
  // of the password past the block's new end.
  std::fill(value.begin(), value.end(), L'x');
  SetEnvironmentVariableW(wide_name.c_str(), value.c_str());
  SetEnvironmentVariableW(wide_name.c_str(), nullptr);
  return secret;
}

}  // namespace elvano::platform
