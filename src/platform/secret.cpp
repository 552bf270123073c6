#include "platform/secret.h"

#include <utility>

namespace elvano::platform {

void WipeString(std::string& text) {
  // The bytes past the size belong to the string too and may hold an earlier,
  // longer text: the whole capacity is made part of the text, then wiped.
  text.resize(text.capacity());
  WipeMemory(text.data(), text.size());
  text.clear();
}

Secret::Secret(std::string&& text) : text_(std::move(text)) { WipeString(text); }

Secret::Secret(Secret&& other) noexcept : text_(std::move(other.text_)) { WipeString(other.text_); }

Secret& Secret::operator=(const Secret& other) {
  if (this != &other) {
    WipeString(text_);
    text_ = other.text_;
  }
  return *this;
}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    WipeString(text_);
    text_ = std::move(other.text_);
    WipeString(other.text_);
  }
  return *this;
}

Secret::~Secret() { WipeString(text_); }

}  // namespace elvano::platform
