#include "platform/command_line.h"

#include <cstddef>

namespace elvano::platform {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::size_t pos = 0;
  // The program name: quotes group, nothing else is special.
  bool in_quotes = false;
  while (pos < line.size() && (in_quotes || !isBlank(line[pos]))) {
    if (line[pos] == '"') in_quotes = !in_quotes;
    ++pos;
  }

  std::vector<std::string> arguments;
  in_quotes = false;
  for (;;) {
    while (pos < line.size() && isBlank(line[pos])) ++pos;
    if (pos == line.size()) break;
    std::string& argument = arguments.emplace_back();
    while (pos < line.size() && (in_quotes || !isBlank(line[pos]))) {
      const char c = line[pos];
      if (c == '\\') {
        const std::size_t first = pos;
        while (pos < line.size() && line[pos] == '\\') ++pos;
        const std::size_t backslashes = pos - first;
        if (pos == line.size() || line[pos] != '"') {
          argument.append(backslashes, '\\');
        } else {
          // The quote itself is taken below when the count is even.
          argument.append(backslashes / 2, '\\');
          if (backslashes % 2 == 1) {
            argument.push_back('"');
            ++pos;
          }
        }
      } else if (c == '"') {
        if (in_quotes && pos + 1 < line.size() && line[pos + 1] == '"') {
          argument.push_back('"');
          pos += 2;
        } else {
          in_quotes = !in_quotes;
          ++pos;
        }
      } else {
        argument.push_back(c);
        ++pos;
      }
    }
  }
  return arguments;
}

}  // namespace elvano::platform
