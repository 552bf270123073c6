// A password, token or private key held in memory: its bytes are overwritten
// when it is dropped, replaced or moved from, so that a secret does not outlive
// its use in freed memory that a later allocation, a swap file or a dump could
// show.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace elvano::platform {

// Overwrites `size` bytes at `data` with zeros in a way the compiler keeps
// (explicit_bzero, SecureZeroMemory).
void WipeMemory(void* data, std::size_t size);

// Overwrites every byte `text` holds, its spare capacity included, and empties it.
void WipeString(std::string& text);

class Secret {
 public:
  Secret() = default;
  // Takes the text; what the source string kept is wiped.
  explicit Secret(std::string&& text);
  Secret(const Secret& other) = default;
  Secret(Secret&& other) noexcept;
  Secret& operator=(const Secret& other);
  Secret& operator=(Secret&& other) noexcept;
  ~Secret();

  const std::string& str() const { return text_; }
  std::string_view view() const { return text_; }
  bool empty() const { return text_.empty(); }
  std::size_t size() const { return text_.size(); }
  // Where a decoder writes the text in place.
  std::string* buffer() { return &text_; }

  friend bool operator==(const Secret& secret, std::string_view text) {
    return secret.text_ == text;
  }

 private:
  std::string text_;
};

}  // namespace elvano::platform
