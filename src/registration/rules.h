// The three validation rules, matched over Unicode code points; a byte outside
// valid UTF-8 is one character that only the password rule accepts.
#pragma once

#include <string_view>

namespace elvano::registration {

// ^[a-z0-9]+[a-z0-9_\-]{1,43}[a-z0-9]+$
bool IsValidLogin(std::string_view text);
// ^.{1,256}$ (no line feed)
bool IsValidPassword(std::string_view text);
// 2 to 45 characters from the machine-name classes (see rules.cpp).
bool IsValidMachineName(std::string_view text);

}  // namespace elvano::registration
