/*
 * Keeps argc and argv so that HideArgument can later overwrite, in place, the argument block that
 * other programs read, while CommandLineArguments returns copies of argv[1..].
 */
#include <cstring>

#include "platform/command_line.h"

namespace elvano::platform {
namespace {

// The process's own argument block, which `ps` and /proc/<pid>/cmdline show.
int saved_argc = 0;
char** saved_argv = nullptr;

}  // namespace

Arguments CommandLineArguments(int argc, char** argv) {
  saved_argc = argc;
  saved_argv = argv;
  if (argc <= 1) return {};
  return Arguments(std::vector<std::string>(argv + 1, argv + argc));
}

void HideArgument(std::size_t index, std::size_t offset) {
  // index counts from argv[1], so argc 3 allows only 0 and 1.
  if (saved_argv == nullptr || index + 1 >= static_cast<std::size_t>(saved_argc)) return;
  char* argument = saved_argv[index + 1];
  const std::size_t length = std::strlen(argument);
  if (offset < length) std::memset(argument + offset, 'x', length - offset);
}

}  // namespace elvano::platform
