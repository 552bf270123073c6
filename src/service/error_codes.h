// The error texts of the service requests that more than one file produces or
// compares.
#pragma once

namespace elvano::service {

// The service refused the login and password (or the machine's token): 401.
inline constexpr char kUnauthorized[] = "ERR_UNAUTHORIZED";

// An answer body that is not the JSON expected, or an address text that the
// transport could not parse.
inline constexpr char kParseError[] = "PARSE_ERROR";

}  // namespace elvano::service
