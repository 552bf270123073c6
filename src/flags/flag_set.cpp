/*
 * Parses a command line against a list of option definitions kept in definition order in `flags_`.
 * Parse walks the arguments with a cursor that it shares with ParseLong and ParseShort, so either
 * of them can consume the following argument as a value. Every value goes through Set, which turns
 * switch words into "true" or "false". SetText also records where a text value came from. Lookups
 * are linear scans, and the getters abort on a name that was never defined. The quoting helpers
 * build the escaped texts used in error messages, and FlagUsages lays out the help list at one
 * shared column.
 */
#include "flags/flag_set.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "utils/escape.h"
#include "utils/utf8.h"

namespace elvano::flags {
namespace {

// Indexed by one four-bit half of a byte (0 to 15) in appendInvalidByte.
constexpr char kHex[] = "0123456789abcdef";

// A name the program never defined: its own fault, never the user's, which
// ends the run as any other internal failure does.
[[noreturn]] void undefined() { std::abort(); }

// Characters that print as themselves inside quotes: graphic characters and the
// ASCII space, not other spaces, controls or format characters.
bool isPrintable(char32_t c) {
  // ASCII controls and DEL are rejected, but the space 0x20 itself passes.
  if (c < 0x20 || c == 0x7F) return false;
  if (c >= 0x80 && c <= 0xA0) return false;  // C1 controls and no-break space
  if (c == 0xAD) return false;               // soft hyphen
  if (c == 0x1680 || (c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F) ||
      (c >= 0x205F && c <= 0x206F) || c == 0x3000 || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) ||
      (c >= 0xE000 && c <= 0xF8FF) || c == 0xFFFE || c == 0xFFFF) {
    return false;
  }
  // Anything the tests above do not reject prints raw, code points at or above 0x10000 included.
  return true;
}

// Order of checks: named escapes first, then the active quote, then printable characters raw, and
// last a numeric escape sized by the code point. For example, a tab gives "\t" and 0x7F gives
// "\x7f".
void appendEscaped(std::string& out, char32_t c, char quote) {
  switch (c) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    case '\\':
      out += "\\\\";
      return;
    default:
      break;
  }
  // Only the quote of the current kind is escaped, so a single quote stays raw in QuoteString and
  // a double quote stays raw in QuoteChar.
  if (c == static_cast<char32_t>(quote)) {
    out += '\\';
    out += quote;
    return;
  }
  if (isPrintable(c)) {
    utils::AppendUtf8(out, c);
    return;
  }
  // Twelve bytes hold the longest form: "\U", eight digits and the terminator, 11 bytes in all.
  char buffer[12];
  // Below 0x80 the escape has two hex digits, below 0x10000 it has four, and above that eight.
  if (c < 0x80) {
    std::snprintf(buffer, sizeof buffer, "\\x%02x", static_cast<unsigned>(c));
  } else if (c < 0x10000) {
    std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
  } else {
    std::snprintf(buffer, sizeof buffer, "\\U%08x", static_cast<unsigned>(c));
  }
  out += buffer;
}

// A byte outside valid UTF-8, as "\xff".
void appendInvalidByte(std::string& out, char byte) {
  // Converting to unsigned char keeps bytes at or above 0x80 non-negative, so both halves index
  // kHex at 0 to 15. For example, 0xff gives "\xff".
  const auto value = static_cast<unsigned char>(byte);
  out += "\\x";
  out += kHex[value >> 4];
  out += kHex[value & 0xF];
}

// Matches only the twelve words listed, with their case as written. On no match it returns false
// and leaves `value` untouched.
bool parseBool(std::string_view text, bool& value) {
  for (const char* word : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == word) return value = true, true;
  }
  for (const char* word : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == word) return value = false, true;
  }
  return false;
}

}  // namespace

// Advances by the length DecodeAt reports, so each character is escaped whole. For example,
// "a\xff" gives "\"a\\xff\"".
std::string QuoteString(const std::string& text) {
  std::string out = "\"";
  for (std::size_t pos = 0; pos < text.size();) {
    const utils::DecodedChar c = utils::DecodeAt(text, pos);
    // An undecodable byte is shown from the raw byte at `pos`, not from the code point.
    if (c.code_point == utils::kInvalidByte) {
      appendInvalidByte(out, text[pos]);
    } else {
      appendEscaped(out, c.code_point, '"');
    }
    pos += c.length;
  }
  return out + "\"";
}

// Only the first character is quoted and the rest is ignored; empty text gives "''".
std::string QuoteChar(std::string_view text) {
  std::string out = "'";
  if (!text.empty()) {
    const utils::DecodedChar c = utils::DecodeAt(text, 0);
    if (c.code_point == utils::kInvalidByte) {
      appendInvalidByte(out, text[0]);
    } else {
      appendEscaped(out, c.code_point, '\'');
    }
  }
  return out + "'";
}

FlagSet::FlagSet(std::string program_name) : program_name_(std::move(program_name)) {}

void FlagSet::String(std::string name, char shorthand, std::string default_value, std::string usage,
                     bool hidden) {
  Flag flag;
  flag.name = std::move(name);
  flag.shorthand = shorthand;
  flag.hidden = hidden;
  flag.usage = std::move(usage);
  // This copy must come before the move on the next line. The help text reads default_value, and
  // the move would otherwise leave it empty.
  flag.default_value = default_value;
  flag.value = platform::Secret(std::move(default_value));
  flags_.push_back(std::move(flag));
}

// No default is shown in the help for a switch, because FlagUsages prints defaults only for text
// options.
void FlagSet::Bool(std::string name, char shorthand, std::string usage, bool hidden) {
  Flag flag;
  flag.name = std::move(name);
  flag.shorthand = shorthand;
  flag.is_bool = true;
  flag.hidden = hidden;
  flag.usage = std::move(usage);
  flag.default_value = "false";
  flag.value = platform::Secret(std::string("false"));
  flags_.push_back(std::move(flag));
}

// Returns the first match, so of two options with the same name only the first is reachable. The
// null result lets ParseLong report an unknown flag.
FlagSet::Flag* FlagSet::Find(std::string_view name) {
  for (Flag& flag : flags_) {
    if (flag.name == name) return &flag;
  }
  return nullptr;
}

const FlagSet::Flag& FlagSet::Get(const std::string& name) const {
  for (const Flag& flag : flags_) {
    if (flag.name == name) return flag;
  }
  undefined();
}

// The zero test keeps options defined without a shorthand from matching a NUL byte inside an
// argument.
FlagSet::Flag* FlagSet::FindShort(char shorthand) {
  for (Flag& flag : flags_) {
    if (flag.shorthand != 0 && flag.shorthand == shorthand) return &flag;
  }
  return nullptr;
}

std::string_view FlagSet::GetString(const std::string& name) const {
  // The view points into the stored value and stays valid only until that value is replaced or
  // taken.
  return Get(name).value.view();
}

// Set stores only "true" or "false" for a switch, so comparing with "true" is enough.
bool FlagSet::GetBool(const std::string& name) const { return GetString(name) == "true"; }

// Uses Find rather than Get because it needs a mutable Flag; an undefined name aborts just as it
// does in the getters.
platform::Secret FlagSet::TakeString(const std::string& name) {
  Flag* flag = Find(name);
  if (flag == nullptr) undefined();
  return std::move(flag->value);
}

const std::vector<ValueOrigin>& FlagSet::Origins(const std::string& name) const {
  return Get(name).origins;
}

std::vector<std::string> FlagSet::Names() const {
  std::vector<std::string> names;
  for (const Flag& flag : flags_) names.push_back(flag.name);
  return names;
}

bool FlagSet::IsBool(const std::string& name) const { return Get(name).is_bool; }

// A failed switch parse leaves the previous value in place.
Status FlagSet::Set(Flag& flag, std::string_view value) {
  if (!flag.is_bool) {
    flag.value = platform::Secret(std::string(value));
    return {};
  }
  bool parsed = false;
  if (!parseBool(value, parsed)) {
    // The name as the help shows it, for example "-y, --yes" or "--json".
    const std::string flag_name = flag.shorthand != 0
                                      ? std::string("-") + flag.shorthand + ", --" + flag.name
                                      : "--" + flag.name;
    const std::string quoted = QuoteString(std::string(value));
    return Fail(kInvalidValue, "invalid argument " + quoted + " for " + QuoteString(flag_name) +
                                   " flag: strconv.ParseBool: parsing " + quoted +
                                   ": invalid syntax");
  }
  flag.value = platform::Secret(std::string(parsed ? "true" : "false"));
  return {};
}

// `offset` is the byte of `arg` where the value starts. Every text assignment is recorded,
// including ones replaced later, but switch values never are.
Status FlagSet::SetText(Flag& flag, const std::string& arg, std::size_t offset,
                        std::size_t argument) {
  if (!flag.is_bool) flag.origins.push_back({argument, offset});
  return Set(flag, std::string_view(arg).substr(offset));
}

Status FlagSet::ParseLong(const std::string& arg, std::size_t argument, Cursor& next, Cursor begin,
                          Cursor end) {
  const std::string_view body = std::string_view(arg).substr(2);
  // The argument itself is shown with its control characters escaped.
  if (body.empty() || body[0] == '-' || body[0] == '=') {
    return Fail(kBadSyntax, "bad flag syntax: " + utils::EscapeControls(arg));
  }
  // For "--login=bob", `equals` is 5, the name is "login", and the value offset is 2+5+1=8.
  const std::size_t equals = body.find('=');
  const std::string_view name = body.substr(0, equals);
  Flag* flag = Find(name);
  if (flag == nullptr) return Fail(kUnknownFlag, "unknown flag: --" + utils::EscapeControls(name));
  // With '=', a switch also goes through Set, so "--json=" fails as an empty boolean word.
  if (equals != std::string_view::npos) return SetText(*flag, arg, 2 + equals + 1, argument);
  // A switch without '=' never consumes the next argument.
  if (flag->is_bool) return Set(*flag, "true");
  // The next argument is taken as the value even when it starts with a dash.
  if (next == end) return Fail(kMissingValue, "flag needs an argument: " + arg);
  // The index is taken before the increment, so the origin names the argument that holds the
  // value.
  const auto index = static_cast<std::size_t>(next - begin);
  return SetText(*flag, *next++, 0, index);
}

Status FlagSet::ParseShort(const std::string& arg, std::size_t argument, Cursor& next, Cursor begin,
                           Cursor end) {
  // The letters from `pos` on are the rest of the group.
  for (std::size_t pos = 1; pos < arg.size();) {
    // One byte at a time: a letter encoded in several bytes never matches a shorthand, and
    // QuoteChar quotes it whole in the error.
    const char letter = arg[pos];
    Flag* flag = FindShort(letter);
    if (flag == nullptr) {
      return Fail(kUnknownFlag,
                  "unknown shorthand flag: " + QuoteChar(std::string_view(arg).substr(pos)) +
                      " in -" + utils::EscapeControls(std::string_view(arg).substr(pos)));
    }
    // `left` counts the current letter. For "-ys=pw" at 's', `left` is 4 and arg[3] is '=', so the
    // value starts at 4.
    const std::size_t left = arg.size() - pos;
    // At least one byte must follow '='. For "-y=", `left` is 2, so 'y' is set true and '=' then
    // fails as an unknown shorthand.
    if (left > 2 && arg[pos + 1] == '=') return SetText(*flag, arg, pos + 2, argument);  // -u=value
    if (flag->is_bool) {
      if (Status set = Set(*flag, "true"); !set) return set;
      ++pos;  // -y, and the group goes on with the next letter
      continue;
    }
    // The rest of the argument is the value: in "-yspw", 's' sits at 2 and the value starts at
    // offset 3.
    if (left > 1) return SetText(*flag, arg, pos + 1, argument);  // -uvalue, -yuvalue
    if (next == end) {
      return Fail(kMissingValue,
                  "flag needs an argument: " + QuoteChar(std::string_view(arg).substr(pos)) +
                      " in -" + arg.substr(pos));
    }
    const auto index = static_cast<std::size_t>(next - begin);
    return SetText(*flag, *next++, 0, index);  // -u value
  }
  // Reached only when every letter in the group was a switch.
  return {};
}

Status FlagSet::Parse(const std::vector<std::string>& arguments) {
  const Cursor begin = arguments.begin();
  Cursor next = begin;
  while (next != arguments.end()) {
    // Computed before the cursor advances, so it is the index of `arg` itself, counted from 0.
    const auto argument = static_cast<std::size_t>(next - begin);
    const std::string& arg = *next++;
    // Plain arguments and a lone dash are ignored; "--" ends the options.
    if (arg.size() < 2 || arg[0] != '-') continue;
    if (arg == "--") break;
    // The callee may move `next` past a value it consumed, so that value is never examined again
    // as an option.
    Status parsed = arg[1] == '-' ? ParseLong(arg, argument, next, begin, arguments.end())
                                  : ParseShort(arg, argument, next, begin, arguments.end());
    // Stops at the first failure; options set earlier keep their values.
    if (!parsed) return parsed;
  }
  return {};
}

std::string FlagSet::FlagUsages() const {
  struct Line {
    std::string left;
    const Flag* flag;
  };
  std::vector<Line> lines;
  std::size_t widest = 0;
  for (const Flag& flag : flags_) {
    // Hidden options count neither in the width nor in the list.
    if (flag.hidden) continue;
    std::string left = flag.shorthand != 0
                           ? std::string("  -") + flag.shorthand + ", --" + flag.name
                           : "      --" + flag.name;
    if (!flag.is_bool) left += " string";
    widest = std::max(widest, left.size());
    lines.push_back({std::move(left), &flag});
  }
  // Three spaces follow the widest left part. "  -s, --password string" is 23 wide, which gives
  // column 26.
  const std::size_t column = widest + 3;
  std::string out;
  for (const Line& line : lines) {
    std::string usage = line.flag->usage;
    // A default is shown only for a text option whose default is not empty, as in "(default
    // \"cli\")".
    if (!line.flag->is_bool && !line.flag->default_value.empty()) {
      usage += " (default " + QuoteString(line.flag->default_value) + ")";
    }
    // A line feed in a description continues at the description column.
    std::string indented;
    for (char c : usage) {
      indented += c;
      if (c == '\n') indented += std::string(column, ' ');
    }
    // Cannot go negative, because every left part is at most `widest` and `column` is `widest`+3.
    out += line.left + std::string(column - line.left.size(), ' ') + indented + "\n";
  }
  return out;
}

std::string FlagSet::ErrorReport(const std::string& error) const {
  return error + "\n" + "Usage of " + program_name_ + ":\n" + FlagUsages() + error + "\n";
}

}  // namespace elvano::flags
