// Environment variables of the process.
#pragma once

#include <optional>
#include <string>

#include "platform/secret.h"

namespace elvano::platform {

// The value of the variable `name` as UTF-8, or nullopt when it is not set.
// A variable that is set to nothing gives an empty string.
std::optional<std::string> GetEnv(const char* name);

// The value of a variable that holds a secret (ELVANO_PWD), read as GetEnv
// reads it, and taken out of the process: the value is first overwritten with
// 'x' where it stands (POSIX: in the environment block itself, which
// /proc/<pid>/environ shows, every entry of that name; Windows: in the
// process environment), then the variable is removed, so that neither a later
// reader nor a program started afterwards finds it.
std::optional<Secret> TakeSecretEnv(const char* name);

}  // namespace elvano::platform
