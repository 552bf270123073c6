#include "platform/terminal.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace elvano::platform {
namespace {

constexpr unsigned char kBackspace = 0x08;
constexpr unsigned char kDelete = 0x7F;
constexpr unsigned char kLineFeed = 0x0A;
constexpr unsigned char kCarriageReturn = 0x0D;

// Length of the well-formed UTF-8 sequence at text[pos], or 1 when the byte
// there does not begin one (overlong forms, surrogates and values beyond
// U+10FFFF are not well formed).
std::size_t sequenceLength(const std::string& text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 1;
  }
  if (pos + length > text.size()) return 1;
  if (byte(pos + 1) < low || byte(pos + 1) > high) return 1;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(pos + i) < 0x80 || byte(pos + i) > 0xBF) return 1;
  }
  return length;
}

bool isContinuation(unsigned char byte) { return byte >= 0x80 && byte <= 0xBF; }

}  // namespace

HiddenEntry::State HiddenEntry::Feed(unsigned char byte) {
  if (state_ != State::kCollecting) return state_;
  if (byte == keys_.end_of_input) return EndOfInput();
  if (byte == kBackspace || (byte == kDelete && keys_.delete_erases)) {
    EraseLastCharacter();
  } else if (byte == kCarriageReturn || byte == kLineFeed) {
    state_ = State::kDone;
  } else if (text_.size() >= kMaxAnswerBytes) {
    // Every typed byte counts against the bound, 0x7F on a console included.
    state_ = State::kFailed;
  } else {
    Append(static_cast<char>(byte));
  }
  return state_;
}

HiddenEntry::State HiddenEntry::EndOfInput() {
  if (state_ == State::kCollecting) state_ = text_.empty() ? State::kFailed : State::kDone;
  return state_;
}

Secret HiddenEntry::Take() { return Secret(std::move(text_)); }

void HiddenEntry::Append(char byte) {
  if (text_.size() == text_.capacity()) {
    // Grown by hand, so that the outgrown buffer is wiped before it is freed.
    std::string larger;
    larger.reserve(std::max<std::size_t>(64, text_.capacity() * 2));
    larger = text_;
    WipeString(text_);
    text_.swap(larger);
  }
  text_.push_back(byte);
}

void HiddenEntry::EraseLastCharacter() {
  if (text_.empty()) return;
  // No sequence reaches over a byte that is not a continuation byte, so every
  // such byte starts a character. The last character therefore starts at the
  // last of them when the sequence there runs to the end, and is the last byte
  // alone otherwise; at most four bytes are looked at.
  const std::size_t size = text_.size();
  const std::size_t earliest = size > 4 ? size - 4 : 0;
  for (std::size_t pos = size; pos-- > earliest;) {
    if (!isContinuation(static_cast<unsigned char>(text_[pos]))) {
      if (sequenceLength(text_, pos) == size - pos) {
        WipeMemory(&text_[pos], size - pos);
        text_.resize(pos);
        return;
      }
      break;
    }
  }
  WipeMemory(&text_.back(), 1);
  text_.pop_back();
}

}  // namespace elvano::platform
