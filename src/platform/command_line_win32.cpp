#include <windows.h>

#include <cwchar>

#include "platform/command_line.h"
#include "platform/secret.h"
#include "platform/wide_win32.h"

namespace elvano::platform {

// The C runtime's argv went through the ANSI code page, which turns letters
// outside it into '?' or into bytes that are not UTF-8: it is left unused.
Arguments CommandLineArguments(int, char**) {
  const wchar_t* line = GetCommandLineW();
  if (line == nullptr) return {};
  std::string narrow = Narrow(line);
  Arguments arguments(SplitCommandLine(narrow));
  WipeString(narrow);
  return arguments;
}

// GetCommandLineW gives the buffer of the process parameters, the line that
// other programs read (Task Manager, WMI's CommandLine).
void HideArgument(std::size_t index, std::size_t offset) {
  wchar_t* line = GetCommandLineW();
  if (line != nullptr) HideArgumentInLine({line, std::wcslen(line)}, index, offset);
}

}  // namespace elvano::platform
