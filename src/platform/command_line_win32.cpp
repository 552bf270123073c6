#include <windows.h>

#include "platform/command_line.h"
#include "platform/wide_win32.h"

namespace elvano::platform {

// The C runtime's argv went through the ANSI code page, which turns letters
// outside it into '?' or into bytes that are not UTF-8: it is left unused.
std::vector<std::string> CommandLineArguments(int, char**) {
  const wchar_t* line = GetCommandLineW();
  return SplitCommandLine(line == nullptr ? std::string() : Narrow(line));
}

}  // namespace elvano::platform
