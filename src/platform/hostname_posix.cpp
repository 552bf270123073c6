#include <unistd.h>

#include <climits>

#include "platform/hostname.h"

namespace elvano::platform {

std::optional<std::string> HostName() {
  // Room for the longest name the system gives (HOST_NAME_MAX) and its
  // terminating byte: given one byte less, a name of that length fails.
  char buffer[HOST_NAME_MAX + 1] = {};
  if (gethostname(buffer, sizeof buffer) != 0) return std::nullopt;
  return std::string(buffer);
}

}  // namespace elvano::platform
