/*
 * Matches JSON member keys against ASCII field names by folding each decoded character to
 * lower-case ASCII. FoldKey builds the folded key up to a byte limit, and KeyMatchesFolded
 * compares a key with a name character by character without building anything.
 */
#include "json/key_fold.h"

#include "utils/utf8.h"

namespace elvano::json {
namespace {

// The ASCII character `c` folds to, or -1 when it folds onto none.
int foldToAscii(char32_t c) {
  if (c >= U'A' && c <= U'Z') return static_cast<int>(c - U'A' + U'a');
  if (c < 0x80) return static_cast<int>(c);
  if (c == 0x212A) return 'k';  // KELVIN SIGN
  if (c == 0x017F) return 's';  // LATIN SMALL LETTER LONG S
  return -1;
}

}  // namespace

bool FoldKey(std::string_view key, std::string& out, std::size_t limit) {
  out.clear();
  for (std::size_t pos = 0; pos < key.size();) {
    // Checked before each character is decoded, so "ABCD" with limit 3 stops at "abc" and fails.
    if (out.size() == limit) return false;
    const utils::DecodedChar c = utils::DecodeAt(key, pos);
    pos += c.length;
    const int folded = foldToAscii(c.code_point);
    if (folded < 0) return false;
    out += static_cast<char>(folded);
  }
  return true;
}

bool KeyMatchesFolded(std::string_view key, std::string_view name) {
  std::size_t pos = 0;
  for (const char expected : name) {
    if (pos == key.size()) return false;
    const utils::DecodedChar c = utils::DecodeAt(key, pos);
    pos += c.length;
    const int folded = foldToAscii(c.code_point);
    if (folded < 0 || folded != foldToAscii(static_cast<unsigned char>(expected))) return false;
  }
  // Fails when key has characters left after name, as "tokens" against "token".
  return pos == key.size();
}

}  // namespace elvano::json
