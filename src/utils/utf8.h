// UTF-8 decoding where each byte that does not begin a valid sequence is one
// character of its own. Shared by the validation rules, the character bounds
// and the JSON writer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace elvano::utils {

inline constexpr char32_t kInvalidByte = 0xFFFFFFFF;

struct DecodedChar {
  char32_t code_point;  // kInvalidByte for a byte outside valid UTF-8
  std::size_t length;   // bytes taken, 1 for an invalid byte
};

// Decodes the character that starts at text[pos] (pos < text.size()).
// Rejects overlong forms, surrogates and values above U+10FFFF.
DecodedChar DecodeAt(std::string_view text, std::size_t pos);

// Number of characters, an invalid byte counting as one.
std::size_t CountChars(std::string_view text);

// Appends the UTF-8 form of a code point (U+FFFD for a surrogate or beyond U+10FFFF).
void AppendUtf8(std::string& out, char32_t code_point);

// Unicode White_Space property.
bool IsUnicodeSpace(char32_t code_point);

// Removes leading and trailing Unicode white space.
std::string TrimSpace(std::string_view text);

// Replaces each byte outside valid UTF-8 by U+FFFD.
std::string ToValidUtf8(std::string_view text);

}  // namespace elvano::utils
