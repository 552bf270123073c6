/*
 * Cuts a text to its first `count` UTF-8 characters by adding up decoded character lengths, and
 * returns the text whole when it has no more bytes than `count`.
 */
#include "utils/trim.h"

#include "utils/utf8.h"

namespace elvano::utils {

std::string Trim(std::string_view text, std::size_t count) {
  // A text with no more bytes than count cannot hold more characters, so decoding is skipped.
  if (text.size() <= count) return std::string(text);
  std::size_t end = 0;
  for (std::size_t taken = 0; taken < count && end < text.size(); ++taken) {
    end += DecodeAt(text, end).length;
  }
  return std::string(text.substr(0, end));
}

}  // namespace elvano::utils
