// Text that came from outside (an argument, a path) made safe to show on a
// terminal: nothing in it can move the cursor, clear the screen or retitle
// the window.
#pragma once

#include <string>
#include <string_view>

namespace elvano::utils {

// `text` with each control character written as an escape: C0 controls and
// DEL as "\x1b", C1 controls as "\u009b", and each byte outside valid UTF-8 as
// "\x9b" (a terminal that does not read UTF-8 would take some of them for
// controls). Everything else, backslashes and non-ASCII letters included, is
// kept as it is.
std::string EscapeControls(std::string_view text);

}  // namespace elvano::utils
