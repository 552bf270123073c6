// The machine's physical DNS host name, as the operating system reports it.
#pragma once

#include <optional>
#include <string>

namespace elvano::platform {

std::optional<std::string> HostName();

}  // namespace elvano::platform
