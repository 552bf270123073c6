/*
 * Decodes Base64 strictly for the service. The standard decoder first checks that the length is a
 * multiple of four and strips at most two trailing "=". Both decoders then share one
 * bit-accumulating pass, which rejects any character outside the alphabet and any final character
 * whose unused bits are not zero.
 */
#include "base64.h"

#include <array>
#include <cstdint>

namespace elvano::localservice {
namespace {

constexpr std::string_view kStandard =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Decodes unpadded text; the caller has already removed any padding.
std::optional<std::string> decode(std::string_view text, std::string_view alphabet) {
  // A length of 4n+1 leaves only six bits at the end, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::array<int, 256> values{};
  values.fill(-1);
  for (std::size_t v = 0; v < alphabet.size(); ++v) {
    values[static_cast<unsigned char>(alphabet[v])] = static_cast<int>(v);
  }
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (const char c : text) {
    const int v = values[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;
    // The mask keeps 24 bits, and at most 13 pending bits are ever needed. Trace "YQ": 24 then 16
    // gives acc 1552 with 12 bits, so 1552>>4 = 97 ('a') is emitted and 4 zero bits remain.
    acc = (acc << 6 | static_cast<std::uint32_t>(v)) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>(acc >> bits & 0xFF);
    }
  }
  // Left-over bits must be zero, or two spellings would give one value.
  if ((acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> DecodeBase64(std::string_view text) {
  // Padding counts in the length, so "YQ" fails here while "YQ==" passes.
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  // Any "=" left after two are stripped is an unknown character to decode, so "Y===" and
  // "YQ==YQ==" fail there.
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
    ++padding;
  }
  return decode(text.substr(0, text.size() - padding), kStandard);
}

std::optional<std::string> DecodeBase64Url(std::string_view text) { return decode(text, kUrlSafe); }

}  // namespace elvano::localservice
