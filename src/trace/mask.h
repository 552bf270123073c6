// How a trace line is cleared of the run's secrets (trace.h's MaskSecret),
// apart so that it can be tested on its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/secret.h"

namespace elvano::trace::detail {

// The forms a secret is looked for in, in lower case: the secret itself, and
// the base64 of it and of "login:secret" (the Basic credentials value), in the
// standard and URL-safe alphabets, padding left out.
std::vector<platform::Secret> SecretForms(std::string_view login, const platform::Secret& secret);

// `line`, one JSON object as an Event writes it, with every place that holds
// one of `forms` written "***". Each key and string value is read the ways a
// peer's echo can reach it: as written, once its JSON escapes are undone, and
// once its percent-escapes are undone (again while some remain), all in any
// letter case; a number or literal that holds a form becomes the string "***".
// The line stays one JSON object.
std::string MaskLine(std::string_view line, const std::vector<platform::Secret>& forms);

}  // namespace elvano::trace::detail
