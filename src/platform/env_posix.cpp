#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/env.h"

namespace elvano::platform {

std::optional<std::string> GetEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<Secret> TakeSecretEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  Secret secret(std::string{value});
  // The entries point into the block the process started with (unless set
  // later): a variable may appear there more than once.
  const std::size_t name_length = std::strlen(name);
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, name, name_length) == 0 && (*entry)[name_length] == '=') {
      char* text = *entry + name_length + 1;
      std::memset(text, 'x', std::strlen(text));
    }
  }
  unsetenv(name);
  return secret;
}

}  // namespace elvano::platform
