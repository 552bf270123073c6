// The one compact JSON writer of the tool: output lines, request bodies, the
// credentials file and the configuration form. No white space, no line end.
// Strings: quote and backslash escaped, \n \r \t, other bytes below 0x20 as
// \u00xx (lower-case hex), <, > and & as \u003c \u003e \u0026, U+2028 and
// U+2029 escaped, each byte outside valid UTF-8 as \ufffd, the rest copied.
// Members are written in the order the caller adds them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace elvano::json {

// Appends a quoted, escaped JSON string.
void AppendString(std::string& out, std::string_view text);

// The number of bytes AppendString appends for `text`, quotes included.
std::size_t EscapedSize(std::string_view text);

// Writes what AppendString appends at `out`, which has room for
// EscapedSize(text) bytes; returns the end of what was written.
char* WriteString(char* out, std::string_view text);

// Builds one object; Raw() inserts an already encoded value (a nested object).
class ObjectWriter {
 public:
  ObjectWriter& String(std::string_view key, std::string_view value);
  ObjectWriter& Bool(std::string_view key, bool value);
  ObjectWriter& Int(std::string_view key, std::int64_t value);
  ObjectWriter& Uint(std::string_view key, std::uint64_t value);
  ObjectWriter& Raw(std::string_view key, std::string_view encoded);

  // The finished object, "{...}".
  std::string Finish() const;

 private:
  void Key(std::string_view key);
  std::string body_;
};

// Builds one array; Raw() inserts an already encoded value.
class ArrayWriter {
 public:
  ArrayWriter& String(std::string_view value);
  ArrayWriter& Raw(std::string_view encoded);
  std::string Finish() const;

 private:
  void Separator();
  std::string body_;
};

}  // namespace elvano::json
