#include "platform/secret.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace elvano::platform {

namespace {

// The size of a block sits in front of it, in a header as long as malloc's
// alignment, so the block that follows is aligned as malloc's own are.
constexpr std::size_t kHeader = alignof(std::max_align_t);
static_assert(kHeader >= sizeof(std::size_t));

std::atomic<WipedBlockObserver> wipedBlockObserver{nullptr};

unsigned char* headerOf(void* block) { return static_cast<unsigned char*>(block) - kHeader; }

std::size_t sizeOf(void* block) {
  std::size_t size = 0;
  std::memcpy(&size, headerOf(block), sizeof size);
  return size;
}

}  // namespace

void* WipingMalloc(std::size_t size) {
  if (size > SIZE_MAX - kHeader) return nullptr;
  auto* whole = static_cast<unsigned char*>(std::malloc(kHeader + size));
  if (whole == nullptr) return nullptr;
  std::memcpy(whole, &size, sizeof size);
  return whole + kHeader;
}

void* WipingCalloc(std::size_t count, std::size_t size) {
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  void* block = WipingMalloc(count * size);
  if (block != nullptr) std::memset(block, 0, count * size);
  return block;
}

void* WipingRealloc(void* block, std::size_t size) {
  if (block == nullptr) return WipingMalloc(size);
  // Always a new block: the old one is wiped, never left to the heap as it
  // is, which a realloc in place or a move by the heap would do.
  void* moved = WipingMalloc(size);
  if (moved == nullptr) return nullptr;  // the old block stays, as realloc's contract says
  const std::size_t old_size = sizeOf(block);
  std::memcpy(moved, block, old_size < size ? old_size : size);
  WipingFree(block);
  return moved;
}

char* WipingStrdup(const char* text) {
  const std::size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(WipingMalloc(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

void WipingFree(void* block) {
  if (block == nullptr) return;
  const std::size_t size = sizeOf(block);
  WipeMemory(block, size);
  if (const WipedBlockObserver observer = wipedBlockObserver.load()) observer(block, size);
  std::free(headerOf(block));
}

void ObserveWipedBlocksForTesting(WipedBlockObserver observer) { wipedBlockObserver = observer; }

Secret::Secret(std::string&& text) : text_(text.begin(), text.end()) { WipeString(text); }

Secret::Secret(SecretText&& text) noexcept : text_(std::move(text)) { WipeString(text); }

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
