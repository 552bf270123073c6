/*
 * Decodes UTF-8 one character at a time, treating each byte that does not start a valid sequence
 * as a one-byte invalid character. Counting, encoding, white-space trimming and repair are built
 * on that decoder. Because an invalid byte always advances by one, each loop over DecodeAt moves
 * forward and stops at the text's end.
 */
#include "utils/utf8.h"

namespace elvano::utils {

DecodedChar DecodeAt(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // Lead bytes C0, C1 and F5 to FF fall to the else branch, as do bare continuation bytes 80 to
  // BF. The lead's range fixes the length, the payload bits kept from the lead and the smallest
  // value that length may encode.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1Fu;
    min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0Fu;
    min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07u;
    min = 0x10000;
  } else {
    return {kInvalidByte, 1};
  }
  // A sequence cut off by the end of the text, or one with a non-continuation byte inside it,
  // makes only its lead byte invalid, and decoding restarts at the next byte. E2 82 "z" gives an
  // invalid E2, then an invalid 82.
  if (pos + length > text.size()) return {kInvalidByte, 1};
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return {kInvalidByte, 1};
    cp = (cp << 6) | (b & 0x3Fu);
  }
  // Overlong forms fall below min: E0 80 AF decodes to 0x2F, under 0x800, so E0 alone is invalid.
  // Surrogates and values past U+10FFFF are refused as well.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {kInvalidByte, 1};
  return {cp, length};
}

std::size_t CountChars(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); pos += DecodeAt(text, pos).length) ++count;
  return count;
}

void AppendUtf8(std::string& out, char32_t cp) {
  // Values UTF-8 cannot carry are replaced by U+FFFD before the length is chosen.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    // Four-byte form: U+1F600 gives F0 9F 98 80.
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool IsUnicodeSpace(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // U+2000 to U+200A are the remaining white-space characters. kInvalidByte reaches this range
      // check and is not a space.
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string TrimSpace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const DecodedChar c = DecodeAt(text, begin);
    if (!IsUnicodeSpace(c.code_point)) break;
    begin += c.length;
  }
  std::size_t end = begin;  // one past the last character that is not a space
  // An invalid byte counts as a non-space, so it is kept at either end.
  for (std::size_t pos = begin; pos < text.size();) {
    const DecodedChar c = DecodeAt(text, pos);
    pos += c.length;
    if (!IsUnicodeSpace(c.code_point)) end = pos;
  }
  return std::string(text.substr(begin, end - begin));
}

std::string ToValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const DecodedChar c = DecodeAt(text, pos);
    if (c.code_point == kInvalidByte) {
      // An invalid byte becomes the three bytes EF BF BD of U+FFFD; valid characters keep their
      // original bytes.
      AppendUtf8(out, 0xFFFD);
    } else {
      out.append(text.substr(pos, c.length));
    }
    pos += c.length;
  }
  return out;
}

}  // namespace elvano::utils
