// Base64 of RFC 4648: the standard alphabet with "=" padding (section 4) and
// the URL-safe alphabet without padding (section 5).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace elvano::utils {

// Standard alphabet ("+", "/"), padded with "=" to a multiple of 4.
std::string EncodeBase64(std::string_view bytes);

// The length of EncodeBase64(bytes) for `size` bytes.
std::size_t Base64Size(std::size_t size);

// Writes EncodeBase64(bytes) at `out`, which has room for Base64Size(bytes.size())
// bytes, and returns the end of what was written: for a caller that keeps the
// text in a buffer of its own (a secret's, which is wiped when dropped).
char* WriteBase64(char* out, std::string_view bytes);

// URL-safe alphabet ("-", "_"), no padding: safe as one path segment.
std::string EncodeBase64Url(std::string_view bytes);

}  // namespace elvano::utils
