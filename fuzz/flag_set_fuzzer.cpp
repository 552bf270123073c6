// libFuzzer target for the option parser, set up with the tool's own options
// (the table the driver defines, described in English).
// The input is the argument list, arguments separated by NUL bytes (as they
// can never hold one). Beyond the sanitizers, it aborts when:
//  - parsing the same arguments twice gives different outcomes;
//  - an error text does not begin with one of the parser's own causes, or
//    grows out of proportion to the arguments;
//  - a switch holds anything but "true" or "false";
//  - a text option's last recorded origin does not end with its value (the
//    run hides the password in its command line by these origins);
//  - after a successful parse, the arguments given twice, or followed by
//    "--" and anything, do not give the same values (a later occurrence
//    replaces an earlier one; "--" ends the options);
//  - a quoted text is not printable, valid UTF-8, or does not read back
//    as the bytes it quotes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/front.h"
#include "flags/flag_set.h"
#include "utils/utf8.h"

namespace {

using elvano::flags::FlagSet;
using elvano::flags::kBadSyntax;
using elvano::flags::kInvalidValue;
using elvano::flags::kMissingValue;
using elvano::flags::kUnknownFlag;

FlagSet toolOptions() { return elvano::driver::DefineOptions("en"); }

struct Outcome {
  bool ok = false;
  std::string code;
  std::string error;  // the parser's text
  std::vector<std::string> values;

  bool operator==(const Outcome&) const = default;
};

Outcome parseWithToolOptions(const std::vector<std::string>& arguments) {
  FlagSet options = toolOptions();
  Outcome outcome;
  elvano::Status parsed = options.Parse(arguments);
  outcome.ok = parsed.ok();
  if (!outcome.ok) {
    outcome.code = parsed.error();
    outcome.error = parsed.detail();
  }
  for (const std::string& name : options.Names())
    outcome.values.emplace_back(options.GetString(name));
  return outcome;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// A failure's code is one of the parser's, and its text begins as that code's does.
void requireKnownError(const std::string& code, const std::string& error, std::size_t input_size) {
  struct Cause {
    std::string_view code;
    std::string_view text;
  };
  bool known = false;
  for (const Cause cause :
       {Cause{kBadSyntax, "bad flag syntax: "}, Cause{kUnknownFlag, "unknown flag: --"},
        Cause{kUnknownFlag, "unknown shorthand flag: '"},
        Cause{kMissingValue, "flag needs an argument: "},
        Cause{kInvalidValue, "invalid argument \""}}) {
    known = known || (code == cause.code && startsWith(error, cause.text));
  }
  if (!known) std::abort();
  // The worst case quotes the value twice, four bytes for each byte.
  if (error.size() > 16 * input_size + 200) std::abort();
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads back a text written by QuoteString: the escapes it uses and UTF-8.
std::optional<std::string> unquote(std::string_view quoted) {
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return std::nullopt;
  quoted = quoted.substr(1, quoted.size() - 2);
  std::string out;
  for (std::size_t pos = 0; pos < quoted.size();) {
    const char c = quoted[pos++];
    if (c == '"') return std::nullopt;  // an unescaped quote inside
    if (c != '\\') {
      out += c;
      continue;
    }
    if (pos == quoted.size()) return std::nullopt;
    const char kind = quoted[pos++];
    std::size_t digits = 0;
    switch (kind) {
      case 'a':
        out += '\a';
        continue;
      case 'b':
        out += '\b';
        continue;
      case 'f':
        out += '\f';
        continue;
      case 'n':
        out += '\n';
        continue;
      case 'r':
        out += '\r';
        continue;
      case 't':
        out += '\t';
        continue;
      case 'v':
        out += '\v';
        continue;
      case '\\':
        out += '\\';
        continue;
      case '"':
        out += '"';
        continue;
      case 'x':
        digits = 2;
        break;
      case 'u':
        digits = 4;
        break;
      case 'U':
        digits = 8;
        break;
      default:
        return std::nullopt;
    }
    if (quoted.size() - pos < digits) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
      const int digit = hexValue(quoted[pos++]);
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    if (kind == 'x') {
      out += static_cast<char>(value);  // a byte, not a character
    } else {
      elvano::utils::AppendUtf8(out, static_cast<char32_t>(value));
    }
  }
  return out;
}

void requireFaithfulQuoting(const std::string& text) {
  const std::string quoted = elvano::flags::QuoteString(text);
  if (elvano::utils::ToValidUtf8(quoted) != quoted) std::abort();
  for (unsigned char byte : quoted) {
    if (byte < 0x20 || byte == 0x7F) std::abort();
  }
  if (unquote(quoted) != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> arguments;
  for (std::size_t start = 0; start <= input.size();) {
    const std::size_t end = std::min(input.find('\0', start), input.size());
    arguments.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }

  const Outcome outcome = parseWithToolOptions(arguments);
  if (!(parseWithToolOptions(arguments) == outcome)) std::abort();
  for (const std::string& argument : arguments) requireFaithfulQuoting(argument);
  if (!outcome.ok) {
    requireKnownError(outcome.code, outcome.error, size);
    return 0;
  }

  FlagSet options = toolOptions();
  if (!options.Parse(arguments).ok()) std::abort();
  for (const std::string& name : options.Names()) {
    const std::string_view value = options.GetString(name);
    if (!options.IsBool(name)) {
      const auto& origins = options.Origins(name);
      if (!origins.empty()) {
        const elvano::flags::ValueOrigin& last = origins.back();
        if (last.argument >= arguments.size() || last.offset > arguments[last.argument].size() ||
            arguments[last.argument].compare(last.offset, std::string::npos, value) != 0) {
          std::abort();
        }
      }
      continue;
    }
    if (value != "true" && value != "false") std::abort();
  }

  std::vector<std::string> twice = arguments;
  twice.insert(twice.end(), arguments.begin(), arguments.end());
  if (!(parseWithToolOptions(twice) == outcome)) std::abort();

  std::vector<std::string> ended = arguments;
  ended.emplace_back("--");
  ended.insert(ended.end(), arguments.begin(), arguments.end());
  ended.emplace_back("--bogus");
  if (!(parseWithToolOptions(ended) == outcome)) std::abort();
  return 0;
}
