#include "json/reader_input.h"

#include <cstddef>
#include <cstdint>
#include <limits>

namespace elvano::json {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of "\uXXXX" starting at text[pos], or -1 when there is none.
long escapedUnit(std::string_view text, std::size_t pos) {
  if (pos + 6 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t i = pos + 2; i < pos + 6; ++i) {
    const int digit = hexValue(text[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool isNumberByte(char c) {
  return isDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

enum class NumberShape { NotANumber, Int32, Other };

// Classifies a run of number bytes against the JSON number grammar.
NumberShape classifyNumber(std::string_view token) {
  std::size_t p = 0;
  const std::size_t n = token.size();
  if (p < n && token[p] == '-') ++p;
  if (p >= n) return NumberShape::NotANumber;
  const std::size_t digitsBegin = p;
  if (token[p] == '0') {
    ++p;
  } else if (isDigit(token[p])) {
    while (p < n && isDigit(token[p])) ++p;
  } else {
    return NumberShape::NotANumber;
  }
  const std::size_t digitsEnd = p;
  bool integer = true;
  if (p < n && token[p] == '.') {
    ++p;
    integer = false;
    if (p >= n || !isDigit(token[p])) return NumberShape::NotANumber;
    while (p < n && isDigit(token[p])) ++p;
  }
  if (p < n && (token[p] == 'e' || token[p] == 'E')) {
    ++p;
    integer = false;
    if (p < n && (token[p] == '+' || token[p] == '-')) ++p;
    if (p >= n || !isDigit(token[p])) return NumberShape::NotANumber;
    while (p < n && isDigit(token[p])) ++p;
  }
  if (p != n) return NumberShape::NotANumber;
  if (!integer || digitsEnd - digitsBegin > 10) return NumberShape::Other;
  std::int64_t value = 0;
  for (std::size_t i = digitsBegin; i < digitsEnd; ++i) value = value * 10 + (token[i] - '0');
  if (token[0] == '-') value = -value;
  const bool fits = value >= std::numeric_limits<std::int32_t>::min() &&
                    value <= std::numeric_limits<std::int32_t>::max();
  return fits ? NumberShape::Int32 : NumberShape::Other;
}

// Rewrites in place when given a writable text, else into a copy made at the
// first change.
class Rewriter {
 public:
  Rewriter(std::string_view text, std::string& copy, bool& copied)
      : text_(text), copy_(&copy), copied_(&copied) {}
  Rewriter(char* text, std::size_t size) : text_(text, size), inPlace_(text) {}

  void Run() {
    std::size_t pos = 0;
    while (pos < text_.size()) {
      const char c = text_[pos];
      if (c == '"') {
        pos = skipString(pos + 1);
      } else if (c == '-' || isDigit(c)) {
        std::size_t end = pos;
        while (end < text_.size() && isNumberByte(text_[end])) ++end;
        const std::string_view token = text_.substr(pos, end - pos);
        if (classifyNumber(token) == NumberShape::Other) {
          // Same length, still a non-integer number: "0e" and zeros. Every
          // such token has at least three bytes ("1.5", "1e5", 10 digits).
          std::string zero = "0e";
          zero.append(token.size() - 2, '0');
          patch(pos, zero);
        }
        pos = end;
      } else {
        ++pos;
      }
    }
  }

 private:
  // Walks a string body from just after its opening quote; returns the
  // position after the closing quote (or the end of the text).
  std::size_t skipString(std::size_t pos) {
    while (pos < text_.size()) {
      const char c = text_[pos];
      if (c == '"') return pos + 1;
      if (c != '\\') {
        ++pos;
        continue;
      }
      const long unit = escapedUnit(text_, pos);
      if (unit < 0) {
        pos += 2;  // a two-byte escape, or an invalid one the reader refuses
        continue;
      }
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        const long next = escapedUnit(text_, pos + 6);
        if (next >= 0xDC00 && next <= 0xDFFF) {
          pos += 12;
          continue;
        }
        patch(pos, "\\uFFFD");
      } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        patch(pos, "\\uFFFD");
      }
      pos += 6;
    }
    return pos;
  }

  void patch(std::size_t pos, std::string_view replacement) {
    if (inPlace_ != nullptr) {
      replacement.copy(inPlace_ + pos, replacement.size());
      return;
    }
    if (!*copied_) {
      copy_->assign(text_);
      *copied_ = true;
    }
    copy_->replace(pos, replacement.size(), replacement);
  }

  // Patches never change the length, so text_ stays a view of the whole text
  // whether it is patched in place or not.
  std::string_view text_;
  char* inPlace_ = nullptr;
  std::string* copy_ = nullptr;
  bool* copied_ = nullptr;
};

}  // namespace

ReaderInput::ReaderInput(std::string_view text) : original_(text) {
  Rewriter(text, copy_, copied_).Run();
}

void RewriteForReader(std::string& text) { RewriteForReader(text.data(), text.size()); }

void RewriteForReader(char* text, std::size_t size) { Rewriter(text, size).Run(); }

}  // namespace elvano::json
