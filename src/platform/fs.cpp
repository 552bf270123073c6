#include "platform/fs.h"

#include <random>
#include <string>
#include <utility>

#include "platform/fs_internal.h"

namespace elvano::platform {
namespace {

constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr std::size_t kRandomLength = 12;
constexpr std::string_view kRandomAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";

}  // namespace

bool IsTemporaryFileName(std::string_view name) {
  if (name.size() < 1 + 1 + kTemporaryMark.size() + kRandomLength || name.front() != '.') {
    return false;
  }
  const std::string_view random = name.substr(name.size() - kRandomLength);
  if (random.find_first_not_of(kRandomAlphabet) != std::string_view::npos) return false;
  return name.substr(0, name.size() - kRandomLength).ends_with(kTemporaryMark);
}

// Moving and ending are the same on both systems; closing is each one's own.
Folder::Folder(Folder&& other) noexcept
    : native_(other.native_), path_(std::move(other.path_)), lock_(other.lock_) {
  other.native_ = -1;
  other.lock_ = -1;
}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    close();
    native_ = other.native_;
    path_ = std::move(other.path_);
    lock_ = other.lock_;
    other.native_ = -1;
    other.lock_ = -1;
  }
  return *this;
}

Folder::~Folder() { close(); }

namespace internal {

void (*g_after_folder_made)(const std::string& path) = nullptr;

std::string TemporaryFileName(std::string_view target) {
  static std::random_device source;
  std::uniform_int_distribution<std::size_t> pick(0, kRandomAlphabet.size() - 1);
  std::string name = "." + std::string(target) + std::string(kTemporaryMark);
  for (std::size_t i = 0; i < kRandomLength; ++i) name += kRandomAlphabet[pick(source)];
  return name;
}

bool IsPlainName(std::string_view name, bool backslash_separates) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find('/') != std::string_view::npos) return false;
  if (name.find('\0') != std::string_view::npos) return false;
  return !backslash_separates || name.find('\\') == std::string_view::npos;
}

}  // namespace internal
}  // namespace elvano::platform
