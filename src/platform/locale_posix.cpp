#include <cstdlib>

#include "platform/locale.h"

namespace elvano::platform {

// The first non-empty of LC_ALL, LC_MESSAGES and LANG, as the C library reads them.
std::optional<std::string> UserLocaleName() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return std::string(value);
  }
  return std::nullopt;
}

}  // namespace elvano::platform
