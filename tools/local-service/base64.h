// Base64 for the stand-in service: the standard alphabet with padding (Basic
// credentials, OpenSSH texts) and the URL-safe alphabet without padding (the
// machine name in the registration path). Encoding is the tool's own; the
// strict decoders are the service's side.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "utils/base64.h"

namespace elvano::localservice {

using utils::EncodeBase64;
using utils::EncodeBase64Url;

// Standard alphabet with mandatory padding; nullopt on any other character,
// a wrong length, misplaced padding or non-zero unused bits.
std::optional<std::string> DecodeBase64(std::string_view text);

// URL-safe alphabet ("-" and "_"), no padding. Strict: nullopt on "=", "+",
// "/", a length of 4n+1, or non-zero unused bits in the last character, so
// that every name has exactly one accepted spelling.
std::optional<std::string> DecodeBase64Url(std::string_view text);

}  // namespace elvano::localservice
