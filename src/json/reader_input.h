// Text made ready for RapidJSON's reader, which refuses some valid JSON:
//  - a \u escape of an unpaired surrogate, which becomes \uFFFD;
//  - a number beyond the range of a double (1e400, a 400-digit integer).
// One pass rewrites those without changing the text's length or any
// structural byte, so the text is valid after it exactly when it was valid
// before (surrogates and sizes aside): every number that cannot be a 32-bit
// integer (a fraction, an exponent, an integer outside 32 bits) becomes
// "0e000..." of the same length, still a number but never too big.
// Whatever follows the first value is rewritten alike and can be ignored.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace elvano::json {

class ReaderInput {
 public:
  explicit ReaderInput(std::string_view text);
  ReaderInput(const ReaderInput&) = delete;
  ReaderInput& operator=(const ReaderInput&) = delete;

  // The text to hand to the reader: the original, or the rewritten copy.
  std::string_view text() const { return copied_ ? std::string_view(copy_) : original_; }

 private:
  std::string_view original_;
  std::string copy_;
  bool copied_ = false;
};

// The same rewriting done in place, for a caller that owns the text and needs
// no copy of it: afterwards `text` is what ReaderInput(text).text() would be.
void RewriteForReader(std::string& text);
void RewriteForReader(char* text, std::size_t size);

}  // namespace elvano::json
