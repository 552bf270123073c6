// Base64 for the stand-in service: the standard alphabet with padding (Basic
// credentials, OpenSSH texts) and the URL-safe alphabet without padding (the
// machine name in the registration path).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace elvano::localservice {

// Standard alphabet, with "=" padding.
std::string EncodeBase64(std::string_view bytes);

// Standard alphabet with mandatory padding; nullopt on any other character,
// a wrong length, misplaced padding or non-zero unused bits.
std::optional<std::string> DecodeBase64(std::string_view text);

// URL-safe alphabet ("-" and "_"), no padding. Strict: nullopt on "=", "+",
// "/", a length of 4n+1, or non-zero unused bits in the last character, so
// that every name has exactly one accepted spelling.
std::optional<std::string> DecodeBase64Url(std::string_view text);

// URL-safe alphabet without padding.
std::string EncodeBase64Url(std::string_view bytes);

}  // namespace elvano::localservice
