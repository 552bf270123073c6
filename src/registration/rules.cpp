/*
 * Implements the registration rules. Each rule decodes its text into code points with
 * utils::DecodeAt and then checks lengths and character classes on those code points, so a
 * two-byte letter counts as one character. The login rule allows lowercase ASCII and digits with
 * all separators inside one short stretch. The password rule bounds only the length and the line
 * feed. The machine-name rule draws on an ASCII and accented-letter class at the edges and a wider
 * one inside.
 */
#include "registration/rules.h"

#include <cstddef>
#include <string>
#include <vector>

#include "utils/utf8.h"

namespace elvano::registration {
namespace {

// Each step advances by the decoded length, so a byte outside valid UTF-8 still yields exactly one
// code point.
std::vector<char32_t> Decode(std::string_view text) {
  std::vector<char32_t> chars;
  for (std::size_t pos = 0; pos < text.size();) {
    const utils::DecodedChar c = utils::DecodeAt(text, pos);
    chars.push_back(c.code_point);
    pos += c.length;
  }
  return chars;
}

// Lowercase ASCII letters and digits only; uppercase and accented letters fail.
bool IsLowerAlnum(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The accented letters a machine name may hold besides ASCII letters and digits.
constexpr std::string_view kAccented =
    "\u00e0\u00e8\u00ec\u00f2\u00f9\u00c0\u00c8\u00cc\u00d2\u00d9"  // àèìòùÀÈÌÒÙ
    "\u00e1\u00e9\u00ed\u00f3\u00fa\u00fd\u00c1\u00c9\u00cd\u00d3\u00da\u00dd"  // áéíóúýÁÉÍÓÚÝ
    "\u00e2\u00ea\u00ee\u00f4\u00fb\u00c2\u00ca\u00ce\u00d4\u00db"  // âêîôûÂÊÎÔÛ
    "\u00e3\u00f1\u00f5\u00c3\u00d1\u00d5"                          // ãñõÃÑÕ
    "\u00e4\u00eb\u00ef\u00f6\u00fc\u00ff\u00c4\u00cb\u00cf\u00d6\u00dc\u0178"  // äëïöüÿÄËÏÖÜŸ
    "\u00e7\u00c7\u00df\u00d8\u00f8\u00c5\u00e5\u00c6\u00e6\u0153";  // çÇßØøÅåÆæœ

bool IsNameEdgeChar(char32_t c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // The accented list is decoded once, on the first call, and kept for later calls.
  static const std::vector<char32_t> accented = Decode(kAccented);
  for (char32_t a : accented) {
    if (a == c) return true;
  }
  return false;
}

bool IsNameInnerChar(char32_t c) {
  // The inner class adds '-', '_', '.', space and '#' to the edge characters.
  return c == '-' || c == '_' || c == '.' || c == ' ' || c == '#' || IsNameEdgeChar(c);
}

}  // namespace

bool IsValidLogin(std::string_view text) {
  const std::vector<char32_t> chars = Decode(text);
  const std::size_t n = chars.size();
  // At least 3 code points are needed, with a lowercase letter or digit at each end.
  if (n < 3 || !IsLowerAlnum(chars.front()) || !IsLowerAlnum(chars.back())) return false;
  // `first` staying at n means no separator was found, which is always valid whatever the length.
  std::size_t first = n;
  std::size_t last = 0;
  // Records the first and last separator. For example, "a-" plus 41 'x' plus "-b" has separators
  // at 1 and 43, a span of 43, and is valid. With 42 'x' the span becomes 44 and the login fails.
  for (std::size_t i = 0; i < n; ++i) {
    if (IsLowerAlnum(chars[i])) continue;
    if (chars[i] != '_' && chars[i] != '-') return false;
    if (first == n) first = i;
    last = i;
  }
  // The middle stretch of up to 43 characters must hold every '_' and '-'.
  return first == n || last - first + 1 <= 43;
}

bool IsValidPassword(std::string_view text) {
  const std::vector<char32_t> chars = Decode(text);
  // The count is in code points, so 256 two-byte letters (512 bytes) still pass.
  if (chars.empty() || chars.size() > 256) return false;
  for (char32_t c : chars) {
    // Only the line feed is refused; a carriage return is allowed.
    if (c == '\n') return false;
  }
  return true;
}

bool IsValidMachineName(std::string_view text) {
  const std::vector<char32_t> chars = Decode(text);
  // 2 to 45 code points, so a single character fails.
  if (chars.size() < 2 || chars.size() > 45) return false;
  if (!IsNameEdgeChar(chars.front()) || !IsNameEdgeChar(chars.back())) return false;
  // Only the interior is checked here, since the ends were checked above; "ab" has none.
  for (std::size_t i = 1; i + 1 < chars.size(); ++i) {
    if (!IsNameInnerChar(chars[i])) return false;
  }
  return true;
}

}  // namespace elvano::registration
