// Base64 of RFC 4648: the standard alphabet with "=" padding (section 4) and
// the URL-safe alphabet without padding (section 5).
#pragma once

#include <string>
#include <string_view>

namespace elvano::utils {

// Standard alphabet ("+", "/"), padded with "=" to a multiple of 4.
std::string EncodeBase64(std::string_view bytes);

// URL-safe alphabet ("-", "_"), no padding: safe as one path segment.
std::string EncodeBase64Url(std::string_view bytes);

}  // namespace elvano::utils
