// The command-line option parser: long options (--name, --name=value), one-letter
// options (-n value, -nvalue, -n=value, grouped switches -yh), text and boolean
// options, hidden options, and a help list in definition order. Its help layout
// and error texts are those of the tool's documented command line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/secret.h"

namespace elvano::flags {

// Where a text option took a value: the argument (counted from 0, after the
// program name) and the byte of it where the value starts; the value runs to
// the end of that argument (-s value, -svalue, -ys=value, --password=value).
struct ValueOrigin {
  std::size_t argument = 0;
  std::size_t offset = 0;

  bool operator==(const ValueOrigin&) const = default;
};

// The codes of Parse's failures.
inline constexpr char kBadSyntax[] = "BAD_FLAG_SYNTAX";
inline constexpr char kUnknownFlag[] = "UNKNOWN_FLAG";
inline constexpr char kMissingValue[] = "FLAG_NEEDS_ARGUMENT";
inline constexpr char kInvalidValue[] = "INVALID_FLAG_VALUE";

class FlagSet {
 public:
  explicit FlagSet(std::string program_name);

  // Definition order is the help order. `shorthand` is 0 for none.
  void String(std::string name, char shorthand, std::string default_value, std::string usage,
              bool hidden = false);
  void Bool(std::string name, char shorthand, std::string usage, bool hidden = false);

  // Parses the arguments after the program name. On failure the code is one
  // of those above and the detail the parser's error text ("unknown flag:
  // --x"). The values are read in place: the only copy of a value the parser
  // makes is the one it keeps.
  Status Parse(const std::vector<std::string>& arguments);

  // The getters below take a name defined above; any other is the program's
  // own fault and ends the process (abort).
  std::string_view GetString(const std::string& name) const;
  bool GetBool(const std::string& name) const;
  // Moves the value out (a password goes on as a Secret, never copied); the
  // option then holds nothing.
  platform::Secret TakeString(const std::string& name);
  // Every argument that gave the option a value, a replaced one included, in
  // order: the places of the process's command line that held it.
  const std::vector<ValueOrigin>& Origins(const std::string& name) const;

  // The defined options, hidden ones included, in definition order; whether
  // one is a switch (true/false) rather than a text.
  std::vector<std::string> Names() const;
  bool IsBool(const std::string& name) const;

  // One line per listed option, each ended by a line feed.
  std::string FlagUsages() const;
  // Error text (a failed Parse's detail), usage header, help list and the
  // error text again.
  std::string ErrorReport(const std::string& error) const;

 private:
  struct Flag {
    std::string name;
    char shorthand = 0;
    bool is_bool = false;
    bool hidden = false;
    std::string usage;
    std::string default_value;
    // Any value may be a password: its bytes are wiped when it is replaced or
    // dropped.
    platform::Secret value;
    std::vector<ValueOrigin> origins;
  };
  using Cursor = std::vector<std::string>::const_iterator;

  Flag* Find(std::string_view name);
  const Flag& Get(const std::string& name) const;
  Flag* FindShort(char shorthand);
  Status Set(Flag& flag, std::string_view value);
  Status SetText(Flag& flag, const std::string& arg, std::size_t offset, std::size_t argument);
  Status ParseLong(const std::string& arg, std::size_t argument, Cursor& next, Cursor begin,
                   Cursor end);
  Status ParseShort(const std::string& arg, std::size_t argument, Cursor& next, Cursor begin,
                    Cursor end);

  std::string program_name_;
  std::vector<Flag> flags_;
};

// Go-style quoting used by the error texts: a text between double quotes with
// backslash escapes, and the character that `text` begins with (its whole
// UTF-8 sequence) between single quotes. A byte outside valid UTF-8 is shown
// as "\xff" in either.
std::string QuoteString(const std::string& text);
std::string QuoteChar(std::string_view text);

}  // namespace elvano::flags
