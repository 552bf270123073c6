// The command-line option parser: long options (--name, --name=value), one-letter
// options (-n value, -nvalue, -n=value, grouped switches -yh), text and boolean
// options, hidden options, and a help list in definition order. Its help layout
// and error texts are those of the tool's documented command line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace elvano::flags {

class FlagSet {
 public:
  explicit FlagSet(std::string program_name);

  // Definition order is the help order. `shorthand` is 0 for none.
  void String(std::string name, char shorthand, std::string default_value, std::string usage,
              bool hidden = false);
  void Bool(std::string name, char shorthand, std::string usage, bool hidden = false);

  // Parses the arguments after the program name. On failure the error is the
  // parser's error text ("unknown flag: --x").
  Status Parse(const std::vector<std::string>& arguments);

  const std::string& GetString(const std::string& name) const;
  bool GetBool(const std::string& name) const;

  // The defined options, hidden ones included, in definition order; whether
  // one is a switch (true/false) rather than a text.
  std::vector<std::string> Names() const;
  bool IsBool(const std::string& name) const;

  // One line per listed option, each ended by a line feed.
  std::string FlagUsages() const;
  // Error text, usage header, help list and the error text again.
  std::string ErrorReport(const std::string& error) const;

 private:
  struct Flag {
    std::string name;
    char shorthand = 0;
    bool is_bool = false;
    bool hidden = false;
    std::string usage;
    std::string default_value;
    std::string value;
  };

  Flag* Find(const std::string& name);
  Flag* FindShort(char shorthand);
  Status Set(Flag& flag, const std::string& value);
  Status ParseLong(const std::string& arg, std::vector<std::string>::const_iterator& next,
                   std::vector<std::string>::const_iterator end);
  Status ParseShort(const std::string& arg, std::vector<std::string>::const_iterator& next,
                    std::vector<std::string>::const_iterator end);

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
