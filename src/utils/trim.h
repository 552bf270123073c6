// Character-bounded cutting of texts sent to the service. Trim cuts a text
// to a number of characters; it strips no white space.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace elvano::utils {

// The first `count` characters of `text` (a byte outside valid UTF-8 counts as
// one character), or `text` itself when it has no more than `count` bytes.
std::string Trim(std::string_view text, std::size_t count);

}  // namespace elvano::utils
