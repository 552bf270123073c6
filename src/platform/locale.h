// The user's locale name ("fr-FR", "fr_FR.UTF-8"), or nothing when it cannot be read.
#pragma once

#include <optional>
#include <string>

namespace elvano::platform {

std::optional<std::string> UserLocaleName();

}  // namespace elvano::platform
