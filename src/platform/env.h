// Environment variables of the process.
#pragma once

#include <optional>
#include <string>

namespace elvano::platform {

// The value of the variable `name` as UTF-8, or nullopt when it is not set.
// A variable that is set to nothing gives an empty string.
std::optional<std::string> GetEnv(const char* name);

}  // namespace elvano::platform
