// How a member's key in a JSON text matches one of our field names: exactly,
// or under Unicode simple case folding. Every field name is ASCII, so the only
// characters outside ASCII that can match are the two whose simple folding is
// an ASCII letter: U+212A KELVIN SIGN (k) and U+017F LATIN SMALL LETTER LONG S
// (s). Any other character outside ASCII, or a byte outside valid UTF-8, makes
// the key match nothing; no wider folding table is needed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace elvano::json {

// Folds `key` to ASCII lower case into `out`. False when a character cannot
// fold onto ASCII, or when the folded key would be longer than `limit` bytes
// (it then matches no name of at most `limit` bytes); `out` never grows
// beyond `limit`.
bool FoldKey(std::string_view key, std::string& out, std::size_t limit);

// True when `key` folds to the ASCII `name` folded (`name` holds no byte
// outside ASCII).
bool KeyMatchesFolded(std::string_view key, std::string_view name);

}  // namespace elvano::json
