#include "platform/command_line.h"

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/secret.h"

namespace elvano::platform {
namespace {

template <class Char>
bool isBlank(Char c) {
  return c == ' ' || c == '\t';
}

// Walks a command line by the rules SplitCommandLine states, for the program
// name's end and for each argument: visitor.begin(raw position) where an
// argument starts, visitor.put(character, raw position after what gave it,
// inside quotes) for each character it takes, visitor.end(raw position, inside
// quotes) where it ends.
template <class Char, class Visitor>
void walkArguments(std::basic_string_view<Char> line, Visitor& visitor) {
  std::size_t pos = 0;
  // The program name: quotes group, nothing else is special.
  bool in_quotes = false;
  while (pos < line.size() && (in_quotes || !isBlank(line[pos]))) {
    if (line[pos] == '"') in_quotes = !in_quotes;
    ++pos;
  }

  in_quotes = false;
  for (;;) {
    while (pos < line.size() && isBlank(line[pos])) ++pos;
    if (pos == line.size()) break;
    visitor.begin(pos);
    while (pos < line.size() && (in_quotes || !isBlank(line[pos]))) {
      const Char c = line[pos];
      if (c == '\\') {
        const std::size_t first = pos;
        while (pos < line.size() && line[pos] == '\\') ++pos;
        const std::size_t backslashes = pos - first;
        if (pos == line.size() || line[pos] != '"') {
          for (std::size_t i = 0; i < backslashes; ++i) visitor.put(Char('\\'), pos, in_quotes);
        } else {
          // The quote itself is taken below when the count is even.
          const bool escaped = backslashes % 2 == 1;
          if (escaped) ++pos;
          for (std::size_t i = 0; i < backslashes / 2; ++i) visitor.put(Char('\\'), pos, in_quotes);
          if (escaped) visitor.put(Char('"'), pos, in_quotes);
        }
      } else if (c == '"') {
        if (in_quotes && pos + 1 < line.size() && line[pos + 1] == '"') {
          pos += 2;
          visitor.put(Char('"'), pos, in_quotes);
        } else {
          in_quotes = !in_quotes;
          ++pos;
        }
      } else {
        ++pos;
        visitor.put(c, pos, in_quotes);
      }
    }
    visitor.end(pos, in_quotes);
  }
}

// Each argument is gathered in one buffer with room for the whole line, then
// copied out at its exact size: nothing that grows leaves a freed copy of its
// first part behind (an argument may be a password). The buffer is wiped.
struct Splitter {
  std::string buffer;
  std::vector<std::string> arguments;

  void begin(std::size_t) { buffer.clear(); }
  void put(char c, std::size_t, bool) { buffer.push_back(c); }
  void end(std::size_t, bool) { arguments.emplace_back(buffer); }
};

// How many UTF-8 bytes one code unit stands for (a surrogate, half of a pair's 4).
std::size_t utf8Length(wchar_t c) {
  const auto unit = static_cast<std::uint32_t>(c);
  if (unit < 0x80) return 1;
  if (unit < 0x800 || (unit >= 0xD800 && unit <= 0xDFFF)) return 2;
  return unit < 0x10000 ? 3 : 4;
}

// Finds, for argument `index`, the raw span of what gave its bytes from
// `offset` on, and whether a quoted stretch was open at either end.
struct TailFinder {
  std::size_t index;
  std::size_t offset;
  std::size_t current = 0;
  bool in_target = false;
  std::size_t taken = 0;
  std::optional<std::size_t> from;
  bool quoted_at_start = false;
  std::size_t to = 0;
  bool quoted_at_end = false;

  void begin(std::size_t pos) {
    in_target = current == index;
    if (in_target && offset == 0) from = pos;
  }
  void put(wchar_t c, std::size_t after, bool in_quotes) {
    if (!in_target) return;
    taken += utf8Length(c);
    if (taken == offset) {
      from = after;
      quoted_at_start = in_quotes;
    }
  }
  void end(std::size_t pos, bool in_quotes) {
    if (in_target) {
      to = pos;
      quoted_at_end = in_quotes;
      in_target = false;
    }
    ++current;
  }
};

}  // namespace

Arguments& Arguments::operator=(Arguments&& other) noexcept {
  if (this != &other) {
    for (std::string& argument : list_) WipeString(argument);
    list_ = std::move(other.list_);
    other.list_.clear();
  }
  return *this;
}

Arguments::~Arguments() {
  for (std::string& argument : list_) WipeString(argument);
}

std::vector<std::string> SplitCommandLine(std::string_view line) {
  Splitter splitter;
  splitter.buffer.reserve(line.size());
  // At most one argument per two characters: the list never moves its
  // arguments (short ones are held inline and would leave copies).
  splitter.arguments.reserve(line.size() / 2 + 1);
  walkArguments(line, splitter);
  WipeString(splitter.buffer);
  return std::move(splitter.arguments);
}

void HideArgumentInLine(std::span<wchar_t> line, std::size_t index, std::size_t offset) {
  TailFinder finder{index, offset};
  walkArguments(std::wstring_view(line.data(), line.size()), finder);
  if (!finder.from || *finder.from >= finder.to) return;
  for (std::size_t pos = *finder.from; pos < finder.to; ++pos) line[pos] = L'x';
  // The stretch left open or closed as before, so the next arguments split
  // as they did.
  if (finder.quoted_at_start != finder.quoted_at_end) line[finder.to - 1] = L'"';
}

}  // namespace elvano::platform
