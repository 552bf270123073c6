// The arguments the process was started with, after the program name, as UTF-8,
// and the hiding of a password given among them.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace elvano::platform {

// The arguments as the program reads them. One of them may be the account
// password: the bytes of every argument are wiped when the list is dropped or
// replaced.
class Arguments {
 public:
  Arguments() = default;
  explicit Arguments(std::vector<std::string> list) : list_(std::move(list)) {}
  Arguments(Arguments&& other) noexcept = default;
  Arguments& operator=(Arguments&& other) noexcept;
  Arguments(const Arguments&) = delete;
  Arguments& operator=(const Arguments&) = delete;
  ~Arguments();

  const std::vector<std::string>& list() const { return list_; }

 private:
  std::vector<std::string> list_;
};

// POSIX: argv[1..] as the bytes came. Windows: the UTF-16 command line of the
// process (never the ANSI copy the C runtime makes), split by
// SplitCommandLine, so accented names and paths arrive as typed.
Arguments CommandLineArguments(int argc, char** argv);

// Overwrites with 'x' the text of argument `index` (counted as
// CommandLineArguments counts them) from its byte `offset` to its end, where
// other programs read the process's command line: the argument block that
// `ps` and /proc/<pid>/cmdline show on POSIX, the line GetCommandLineW gives
// on Windows (the process parameters' own, which other programs read). Every
// byte keeps its place, so the line keeps its arguments and their lengths: an
// option still shows a value, now a row of x, and nothing reading the line
// sees an argument appear or vanish. An index or offset past the end changes
// nothing. The copy CommandLineArguments gave is not touched.
void HideArgument(std::size_t index, std::size_t offset);

// Splits a command line the way the Microsoft C runtime builds argv, and
// drops the program name. Fed UTF-8: every character the rules look at is
// ASCII, so splitting the UTF-8 form gives the same arguments as splitting
// the UTF-16 one.
//  - The program name runs to the first space or tab outside double quotes;
//    quotes only group there, backslashes are plain characters.
//  - Arguments are separated by spaces and tabs outside double quotes.
//  - 2n backslashes before a double quote give n backslashes, and the quote
//    opens or closes a quoted part; 2n+1 backslashes before a double quote
//    give n backslashes and a literal quote.
//  - Inside a quoted part, two double quotes give one literal quote and the
//    part goes on.
//  - Backslashes not followed by a double quote are plain characters.
//  - "" alone is an empty argument.
std::vector<std::string> SplitCommandLine(std::string_view line);

// HideArgument's work on a UTF-16 command line (program name first) that
// SplitCommandLine's rules split; `offset` counts UTF-8 bytes of the argument.
// The characters from which the argument took that part, quotes and
// backslashes included, become 'x', and where that part opened or closed a
// quoted stretch one quote stays at its end: the line splits into as many
// arguments as before, every other one unchanged, and the hidden part reads
// as a row of x.
void HideArgumentInLine(std::span<wchar_t> line, std::size_t index, std::size_t offset);

}  // namespace elvano::platform
