// Pieces shared by the two halves of the files facility.
#pragma once

#include <string>
#include <string_view>

namespace elvano::platform::internal {

// A fresh name for a temporary file that is to replace `target`:
// ".<target>.tmp-" and 12 random lower-case letters and digits.
std::string TemporaryFileName(std::string_view target);

// True for one path element: not empty, not "." or "..", without "/" (nor
// "\" when `backslash_separates`) and without NUL.
bool IsPlainName(std::string_view name, bool backslash_separates);

}  // namespace elvano::platform::internal
