/*
 * Makes text safe for a terminal by decoding it one UTF-8 character at a time. Controls are
 * replaced with hex escapes, and the bytes of every other character are copied unchanged.
 */
#include "utils/escape.h"

#include "utils/utf8.h"

namespace elvano::utils {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Writes `digits` lowercase hex digits of value, highest nibble first: 0x9b with 4 digits gives
// "009b".
void appendHex(std::string& out, const char* prefix, unsigned value, int digits) {
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

}  // namespace

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const DecodedChar c = DecodeAt(text, pos);
    // An invalid byte is escaped by its raw byte value, because its code point is only the
    // kInvalidByte marker.
    if (c.code_point == kInvalidByte) {
      appendHex(out, "\\x", static_cast<unsigned char>(text[pos]), 2);
    } else if (c.code_point < 0x20 || c.code_point == 0x7F) {
      appendHex(out, "\\x", static_cast<unsigned>(c.code_point), 2);
    } else if (c.code_point >= 0x80 && c.code_point <= 0x9F) {
      appendHex(out, "\\u", static_cast<unsigned>(c.code_point), 4);
    } else {
      out.append(text.substr(pos, c.length));
    }
    pos += c.length;
  }
  return out;
}

}  // namespace elvano::utils
