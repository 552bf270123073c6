#include "flags/flag_set.h"

#include <cstdio>
#include <stdexcept>

#include "utils/escape.h"
#include "utils/utf8.h"

namespace elvano::flags {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Characters that print as themselves inside quotes: graphic characters and the
// ASCII space, not other spaces, controls or format characters.
bool isPrintable(char32_t c) {
  if (c < 0x20 || c == 0x7F) return false;
  if (c >= 0x80 && c <= 0xA0) return false;  // C1 controls and no-break space
  if (c == 0xAD) return false;               // soft hyphen
  if (c == 0x1680 || (c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F) ||
      (c >= 0x205F && c <= 0x206F) || c == 0x3000 || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) ||
      (c >= 0xE000 && c <= 0xF8FF) || c == 0xFFFE || c == 0xFFFF) {
    return false;
  }
  return true;
}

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
  if (c == static_cast<char32_t>(quote)) {
    out += '\\';
    out += quote;
    return;
  }
  if (isPrintable(c)) {
    utils::AppendUtf8(out, c);
    return;
  }
  char buffer[12];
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
  const auto value = static_cast<unsigned char>(byte);
  out += "\\x";
  out += kHex[value >> 4];
  out += kHex[value & 0xF];
}

bool parseBool(const std::string& text, bool& value) {
  for (const char* word : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == word) return value = true, true;
  }
  for (const char* word : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == word) return value = false, true;
  }
  return false;
}

}  // namespace

std::string QuoteString(const std::string& text) {
  std::string out = "\"";
  for (std::size_t pos = 0; pos < text.size();) {
    const utils::DecodedChar c = utils::DecodeAt(text, pos);
    if (c.code_point == utils::kInvalidByte) {
      appendInvalidByte(out, text[pos]);
    } else {
      appendEscaped(out, c.code_point, '"');
    }
    pos += c.length;
  }
  return out + "\"";
}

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
  flag.default_value = default_value;
  flag.value = std::move(default_value);
  flags_.push_back(std::move(flag));
}

void FlagSet::Bool(std::string name, char shorthand, std::string usage, bool hidden) {
  Flag flag;
  flag.name = std::move(name);
  flag.shorthand = shorthand;
  flag.is_bool = true;
  flag.hidden = hidden;
  flag.usage = std::move(usage);
  flag.default_value = "false";
  flag.value = "false";
  flags_.push_back(std::move(flag));
}

FlagSet::Flag* FlagSet::Find(const std::string& name) {
  for (Flag& flag : flags_) {
    if (flag.name == name) return &flag;
  }
  return nullptr;
}

FlagSet::Flag* FlagSet::FindShort(char shorthand) {
  for (Flag& flag : flags_) {
    if (flag.shorthand != 0 && flag.shorthand == shorthand) return &flag;
  }
  return nullptr;
}

const std::string& FlagSet::GetString(const std::string& name) const {
  for (const Flag& flag : flags_) {
    if (flag.name == name) return flag.value;
  }
  throw std::logic_error("undefined option");
}

bool FlagSet::GetBool(const std::string& name) const { return GetString(name) == "true"; }

std::vector<std::string> FlagSet::Names() const {
  std::vector<std::string> names;
  for (const Flag& flag : flags_) names.push_back(flag.name);
  return names;
}

bool FlagSet::IsBool(const std::string& name) const {
  for (const Flag& flag : flags_) {
    if (flag.name == name) return flag.is_bool;
  }
  throw std::logic_error("undefined option");
}

Status FlagSet::Set(Flag& flag, const std::string& value) {
  if (!flag.is_bool) {
    flag.value = value;
    return {};
  }
  bool parsed = false;
  if (!parseBool(value, parsed)) {
    const std::string flag_name = flag.shorthand != 0
                                      ? std::string("-") + flag.shorthand + ", --" + flag.name
                                      : "--" + flag.name;
    return Fail("invalid argument " + QuoteString(value) + " for " + QuoteString(flag_name) +
                " flag: strconv.ParseBool: parsing " + QuoteString(value) + ": invalid syntax");
  }
  flag.value = parsed ? "true" : "false";
  return {};
}

Status FlagSet::ParseLong(const std::string& arg, std::vector<std::string>::const_iterator& next,
                          std::vector<std::string>::const_iterator end) {
  std::string name = arg.substr(2);
  // The argument itself is shown with its control characters escaped.
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    return Fail("bad flag syntax: " + utils::EscapeControls(arg));
  }
  const std::size_t equals = name.find('=');
  const bool has_value = equals != std::string::npos;
  const std::string value = has_value ? name.substr(equals + 1) : "";
  name = name.substr(0, equals);
  Flag* flag = Find(name);
  if (flag == nullptr) return Fail("unknown flag: --" + utils::EscapeControls(name));
  if (has_value) return Set(*flag, value);
  if (flag->is_bool) return Set(*flag, "true");
  if (next == end) return Fail("flag needs an argument: " + arg);
  return Set(*flag, *next++);
}

Status FlagSet::ParseShort(const std::string& arg, std::vector<std::string>::const_iterator& next,
                           std::vector<std::string>::const_iterator end) {
  std::string shorthands = arg.substr(1);
  while (!shorthands.empty()) {
    const char letter = shorthands[0];
    Flag* flag = FindShort(letter);
    if (flag == nullptr) {
      // The whole character typed, not its first byte.
      return Fail("unknown shorthand flag: " + QuoteChar(shorthands) + " in -" +
                  utils::EscapeControls(shorthands));
    }
    std::string rest = shorthands.substr(1);
    std::string value;
    if (shorthands.size() > 2 && shorthands[1] == '=') {
      value = shorthands.substr(2);  // -u=value
      rest.clear();
    } else if (flag->is_bool) {
      value = "true";  // -y, and the group goes on with the next letter
    } else if (shorthands.size() > 1) {
      value = rest;  // -uvalue, -yuvalue
      rest.clear();
    } else if (next != end) {
      value = *next++;  // -u value
    } else {
      return Fail("flag needs an argument: " + QuoteChar(shorthands) + " in -" + shorthands);
    }
    if (Status set = Set(*flag, value); !set) return set;
    shorthands = rest;
  }
  return {};
}

Status FlagSet::Parse(const std::vector<std::string>& arguments) {
  auto next = arguments.begin();
  while (next != arguments.end()) {
    const std::string& arg = *next++;
    // Plain arguments and a lone dash are ignored; "--" ends the options.
    if (arg.size() < 2 || arg[0] != '-') continue;
    if (arg == "--") break;
    Status parsed = arg[1] == '-' ? ParseLong(arg, next, arguments.end())
                                  : ParseShort(arg, next, arguments.end());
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
    if (flag.hidden) continue;
    std::string left = flag.shorthand != 0
                           ? std::string("  -") + flag.shorthand + ", --" + flag.name
                           : "      --" + flag.name;
    if (!flag.is_bool) left += " string";
    widest = std::max(widest, left.size());
    lines.push_back({std::move(left), &flag});
  }
  const std::size_t column = widest + 3;
  std::string out;
  for (const Line& line : lines) {
    std::string usage = line.flag->usage;
    if (!line.flag->is_bool && !line.flag->default_value.empty()) {
      usage += " (default " + QuoteString(line.flag->default_value) + ")";
    }
    // A line feed in a description continues at the description column.
    std::string indented;
    for (char c : usage) {
      indented += c;
      if (c == '\n') indented += std::string(column, ' ');
    }
    out += line.left + std::string(column - line.left.size(), ' ') + indented + "\n";
  }
  return out;
}

std::string FlagSet::ErrorReport(const std::string& error) const {
  return error + "\n" + "Usage of " + program_name_ + ":\n" + FlagUsages() + error + "\n";
}

}  // namespace elvano::flags
