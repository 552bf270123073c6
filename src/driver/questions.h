// The questions of an interactive run: the login, the password and the
// machine name, with their re-ask loops, over the console input of `input`.
#pragma once

#include <string>

#include "common/result.h"
#include "registration/registration.h"

namespace elvano::driver {

// Completes the request of an interactive run: the login while it is empty
// (re-asked after a yellow warning until it is valid), the password unless it
// came from the environment (hidden entry, taken even when empty), then the
// machine name, always asked, with the current valid name as the default shown
// in the question (re-asked after a yellow warning when invalid, silently when
// empty without a default). Every message is in `language`. A read failure
// prints ERRORS.INPUT_READ_ERROR in red on standard error and returns
// input::kInputReadError; the request may then be partly filled.
Status getInteractiveValues(registration::Registration& request, const std::string& language);

}  // namespace elvano::driver
