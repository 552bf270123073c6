// The arguments the process was started with, after the program name, as UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace elvano::platform {

// POSIX: argv[1..] as the bytes came. Windows: the UTF-16 command line of the
// process (never the ANSI copy the C runtime makes), split by
// SplitCommandLine, so accented names and paths arrive as typed.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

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

}  // namespace elvano::platform
