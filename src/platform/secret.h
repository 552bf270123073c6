// A password, token or private key held in memory: its bytes are overwritten
// when it is dropped, replaced or moved from, so that a secret does not outlive
// its use in freed memory that a later allocation, a swap file or a dump could
// show.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace elvano::platform {

// Overwrites `size` bytes at `data` with zeros in a way the compiler keeps
// (explicit_bzero, SecureZeroMemory).
void WipeMemory(void* data, std::size_t size);

// Overwrites every byte `text` holds, its spare capacity included, and empties it.
template <class Char, class Traits, class Allocator>
void WipeString(std::basic_string<Char, Traits, Allocator>& text) {
  // The bytes past the size belong to the string too and may hold an earlier,
  // longer text: the whole capacity is made part of the text, then wiped.
  text.resize(text.capacity());
  WipeMemory(text.data(), text.size() * sizeof(Char));
  text.clear();
}

// The allocator of a secret's text: every block is wiped before it goes back
// to the heap, so that a text that grows, shrinks or goes leaves no copy in
// freed memory.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(std::size_t count) { return std::allocator<T>().allocate(count); }
  void deallocate(T* block, std::size_t count) noexcept {
    WipeMemory(block, count * sizeof(T));
    std::allocator<T>().deallocate(block, count);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

// Text whose buffers are wiped when they are given back (see WipingAllocator).
using SecretText = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

// Allocation functions for libraries that take their own (libcurl, the JSON
// reader): each block carries its size in front of it, so that freeing it,
// or moving it in a reallocation, wipes all of it first. Same contracts as
// malloc, calloc, realloc, strdup and free; the blocks are aligned as
// malloc's.
void* WipingMalloc(std::size_t size);
void* WipingCalloc(std::size_t count, std::size_t size);
void* WipingRealloc(void* block, std::size_t size);
char* WipingStrdup(const char* text);
void WipingFree(void* block);

// For tests: called with each block WipingFree (or WipingRealloc) gives back,
// after it is wiped and before the heap has it again; null stops the calls.
using WipedBlockObserver = void (*)(const void* block, std::size_t size);
void ObserveWipedBlocksForTesting(WipedBlockObserver observer);

class Secret {
 public:
  Secret() = default;
  // Takes the text; what the source string kept is wiped.
  explicit Secret(std::string&& text);
  explicit Secret(SecretText&& text) noexcept;
  // A text that is no secret of its own (a test's, a fixed one).
  Secret(const char* text) : text_(text) {}  // NOLINT(google-explicit-constructor)
  Secret(const Secret& other) = default;
  Secret(Secret&& other) noexcept;
  Secret& operator=(const Secret& other);
  Secret& operator=(Secret&& other) noexcept;
  ~Secret();

  const SecretText& text() const { return text_; }
  std::string_view view() const { return text_; }
  bool empty() const { return text_.empty(); }
  std::size_t size() const { return text_.size(); }
  // Where a decoder or a reader writes the text in place; whatever it does
  // with the buffer, what it gives back is wiped.
  SecretText* buffer() { return &text_; }

  friend bool operator==(const Secret& secret, std::string_view text) {
    return secret.view() == text;
  }

 private:
  SecretText text_;
};

}  // namespace elvano::platform
