/*
 * Encodes bytes as Base64, either with the standard alphabet and "=" padding or with the URL-safe
 * alphabet and no padding. Each public function goes through one pointer-writing encoder, which
 * turns whole 3-byte groups into 4 characters and then handles the 1 or 2 leftover bytes. The
 * string form allocates Base64Size bytes and then shrinks to what was written, which is shorter
 * only when padding is off.
 */
#include "utils/base64.h"

#include <cstddef>
#include <cstdint>

namespace elvano::utils {
namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Writes the encoding at `out`; returns the end of what was written.
char* encode(char* out, std::string_view bytes, const char* alphabet, bool pad) {
  std::size_t pos = 0;
  // Each 3-byte group becomes a 24-bit value cut into four 6-bit indices. The bytes go through
  // unsigned char so that high bytes do not sign-extend.
  for (; pos + 3 <= bytes.size(); pos += 3) {
    const std::uint32_t group =
        static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[pos])) << 16 |
        static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[pos + 1])) << 8 |
        static_cast<unsigned char>(bytes[pos + 2]);
    *out++ = alphabet[group >> 18 & 0x3F];
    *out++ = alphabet[group >> 12 & 0x3F];
    *out++ = alphabet[group >> 6 & 0x3F];
    *out++ = alphabet[group & 0x3F];
  }
  const std::size_t rest = bytes.size() - pos;
  if (rest == 0) return out;
  // Leftover bytes are placed as in a full group, with zero bits after them: one byte gives 2
  // characters and two give 3. For example, "f" (0x66) gives indices 25 and 32, which is "Zg".
  std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[pos])) << 16;
  if (rest == 2)
    group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[pos + 1])) << 8;
  *out++ = alphabet[group >> 18 & 0x3F];
  *out++ = alphabet[group >> 12 & 0x3F];
  if (rest == 2) *out++ = alphabet[group >> 6 & 0x3F];
  if (pad) {
    // One "=" for each byte missing from the last group keeps the length a multiple of 4.
    for (std::size_t i = rest; i < 3; ++i) *out++ = '=';
  }
  return out;
}

std::string encode(std::string_view bytes, const char* alphabet, bool pad) {
  // Base64Size is the padded length, so it is also enough room for the unpadded form.
  std::string out(Base64Size(bytes.size()), '\0');
  out.resize(static_cast<std::size_t>(encode(out.data(), bytes, alphabet, pad) - out.data()));
  return out;
}

}  // namespace

// Rounds up to whole groups: 4 bytes give (6 / 3) * 4 = 8.
std::size_t Base64Size(std::size_t size) { return (size + 2) / 3 * 4; }

char* WriteBase64(char* out, std::string_view bytes) { return encode(out, bytes, kStandard, true); }

std::string EncodeBase64(std::string_view bytes) { return encode(bytes, kStandard, true); }

std::string EncodeBase64Url(std::string_view bytes) { return encode(bytes, kUrlSafe, false); }

}  // namespace elvano::utils
