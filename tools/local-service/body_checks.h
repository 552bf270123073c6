// Shape checks of the JSON bodies the stand-in service accepts. Each returns
// the accepted value re-encoded compactly (for the state file), or a short
// reason that the service puts in its 400 answer.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace elvano::localservice {

struct RegistrationBody {
  std::string system_info;  // compact JSON object with the 14 members
  bool target = false;
};

// A JSON object with exactly "systemInfo" (the 14-member machine description,
// each member of its JSON type) and "target" (a boolean). Reasons:
// "INVALID_JSON", "NOT_AN_OBJECT", "MEMBERS", "MEMBERS systemInfo",
// "TYPE <member>" (a systemInfo member is written "systemInfo.<member>").
Result<RegistrationBody> CheckRegistrationBody(std::string_view body);

// The flat 25-member configuration form: every member present once, no other,
// each of its JSON type (strings, integers, booleans, arrays of those), the
// ten job columns of one and the same length, at least one. Reasons:
// "INVALID_JSON", "NOT_AN_OBJECT", "MEMBERS", "TYPE <member>", "COLUMN_LENGTHS".
Result<std::string> CheckConfigurationForm(std::string_view body);

}  // namespace elvano::localservice
