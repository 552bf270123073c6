#include "platform/terminal.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "utils/utf8.h"

namespace elvano::platform {
namespace {

constexpr unsigned char kBackspace = 0x08;
constexpr unsigned char kDelete = 0x7F;
constexpr unsigned char kLineFeed = 0x0A;
constexpr unsigned char kCarriageReturn = 0x0D;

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
      if (utils::DecodeAt(text_, pos).length == size - pos) {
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
