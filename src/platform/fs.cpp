/*
 * Holds the part of the file facility that is the same on both systems. It recognises and makes
 * temporary file names, moves and destroys a Folder, and writes a single file by handing it to
 * WriteFilesTogether. It also reads a whole file within a bound and provides path helpers that
 * split a path into elements and count how many exist.
 */
#include "platform/fs.h"

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <utility>

#include "platform/fs_internal.h"

namespace elvano::platform {
namespace {

constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr std::size_t kRandomLength = 12;
constexpr std::string_view kRandomAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";

bool isSeparator(char c, bool backslash_separates) {
  return c == '/' || (backslash_separates && c == '\\');
}

}  // namespace

bool PathExists(const std::string& path) { return GetPathKind(path) != PathKind::Missing; }

bool IsTemporaryFileName(std::string_view name) {
  // Shortest accepted name: the leading dot, a one-character target, the mark and the 12 random
  // characters, 1 + 1 + 5 + 12 = 19.
  if (name.size() < 1 + 1 + kTemporaryMark.size() + kRandomLength || name.front() != '.') {
    return false;
  }
  const std::string_view random = name.substr(name.size() - kRandomLength);
  if (random.find_first_not_of(kRandomAlphabet) != std::string_view::npos) return false;
  // The mark must stand right before the random tail: ".a.tmp-" followed by 12 characters leaves
  // the prefix ".a.tmp-", which ends with ".tmp-".
  return name.substr(0, name.size() - kRandomLength).ends_with(kTemporaryMark);
}

// Moving and ending are the same on both systems; closing is each one's own.
Folder::Folder(Folder&& other) noexcept
    : native_(other.native_), path_(std::move(other.path_)), lock_(other.lock_) {
  // The moved-from Folder must hold -1 in both fields so that its destructor does not close what
  // this one now owns.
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

Status Folder::WriteFileAtomically(std::string_view name, std::string_view bytes,
                                   FileAccess access) const {
  const FileContent file{name, bytes, access};
  return WriteFilesTogether(std::span(&file, 1));
}

Result<std::string> ReadWholeFile(const std::string& path, std::size_t max_bytes,
                                  std::chrono::milliseconds stall) {
  Result<internal::FileReader> reader = internal::FileReader::Open(path);
  if (!reader) return reader.failure();
  std::string content;
  // The size a regular file reports only sizes the first allocation; the
  // bound is kept by reading. Growing from a power of two keeps the last
  // reallocation of a bound that is one at half the bound.
  constexpr std::uint64_t kFirstAllocation = 1 << 20;
  // Reserves the reported size, or 1 MiB when none is reported, but never more than max_bytes.
  content.reserve(static_cast<std::size_t>(
      std::min<std::uint64_t>(reader.value().Size().value_or(kFirstAllocation), max_bytes)));
  std::array<char, 65536> buffer;
  for (;;) {
    const std::size_t room = max_bytes - content.size();
    const Result<std::size_t> got =
        reader.value().Read(std::span(buffer).first(std::min(buffer.size(), room + 1)), stall);
    if (!got) return got.failure();
    if (got.value() == 0) break;
    if (got.value() > room) {
      return Fail(kFileTooLarge, path + " holds more than " + std::to_string(max_bytes) + " bytes");
    }
    content.append(buffer.data(), got.value());
  }
  return content;
}

namespace internal {

void (*g_after_folder_made)(const std::string& path) = nullptr;

std::string TemporaryFileName(std::string_view target) {
  // One random_device serves every call; each character is drawn uniformly from the 36 of the
  // alphabet.
  static std::random_device source;
  std::uniform_int_distribution<std::size_t> pick(0, kRandomAlphabet.size() - 1);
  std::string name = "." + std::string(target) + std::string(kTemporaryMark);
  for (std::size_t i = 0; i < kRandomLength; ++i) name += kRandomAlphabet[pick(source)];
  return name;
}

std::string Joined(const std::string& folder, std::string_view name, bool backslash_separates) {
  std::string path = folder;
  // A separator is added only when the folder lacks one: "a" and "b", or "a/" and "b", both give
  // "a/b"; an empty folder gives the bare name.
  if (!path.empty() && !isSeparator(path.back(), backslash_separates)) path += '/';
  path += name;
  return path;
}

std::vector<std::size_t> ElementEnds(const std::string& path, bool backslash_separates) {
  std::vector<std::size_t> ends;
  for (std::size_t i = 0; i < path.size(); ++i) {
    // An end is the index just past the last character of an element: "/ab//c" gives 3 and 6.
    if (!isSeparator(path[i], backslash_separates) &&
        (i + 1 == path.size() || isSeparator(path[i + 1], backslash_separates))) {
      ends.push_back(i + 1);
    }
  }
  return ends;
}

std::size_t ElementsPresent(const std::string& path, const std::vector<std::size_t>& ends,
                            const std::function<bool(const std::string& prefix)>& missing) {
  std::size_t present = ends.size();
  while (present > 0 && missing(path.substr(0, ends[present - 1]))) --present;
  return present;
}

Error StallError(const std::string& path, std::chrono::milliseconds stall) {
  return Fail(kReadStalled,
              "read " + path + ": nothing came for " +
                  std::to_string(std::chrono::duration_cast<std::chrono::seconds>(stall).count()) +
                  " s");
}

bool IsPlainName(std::string_view name, bool backslash_separates) {
  // Rejects anything that could name a place other than one entry of the folder: empty, the dot
  // names, a separator, or an embedded NUL.
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find('/') != std::string_view::npos) return false;
  if (name.find('\0') != std::string_view::npos) return false;
  return !backslash_separates || name.find('\\') == std::string_view::npos;
}

}  // namespace internal
}  // namespace elvano::platform
