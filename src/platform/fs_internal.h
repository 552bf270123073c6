// Pieces shared by the two halves of the files facility.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace elvano::platform::internal {

// A fresh name for a temporary file that is to replace `target`:
// ".<target>.tmp-" and 12 random lower-case letters and digits.
std::string TemporaryFileName(std::string_view target);

// True for one path element: not empty, not "." or "..", without "/" (nor
// "\" when `backslash_separates`) and without NUL.
bool IsPlainName(std::string_view name, bool backslash_separates);

// `folder` and `name` joined by "/", unless `folder` is empty or already ends
// with a separator ("\" counting when `backslash_separates`).
std::string Joined(const std::string& folder, std::string_view name, bool backslash_separates);

// Where each element of the path ends, in order; "/a//b/" gives the ends of
// "/a" and "/a//b" ("\" separating too when `backslash_separates`).
std::vector<std::size_t> ElementEnds(const std::string& path, bool backslash_separates);

// How many elements of the path, from its start, lead to the last one that is
// there: from the end backwards, each prefix for which `missing` says so is
// left out (a prefix that cannot be looked at stops the walk; making the next
// element then tells why).
std::size_t ElementsPresent(const std::string& path, const std::vector<std::size_t>& ends,
                            const std::function<bool(const std::string& prefix)>& missing);

// A file open for ReadWholeFile, each system's half holding the handle.
// Closed with the reader, unless a read still waits on it.
class FileReader {
 public:
  // The error text is "open <path>: <the system's reason>".
  static Result<FileReader> Open(const std::string& path);

  // The size a regular (disk) file reports; nothing for a pipe, FIFO, device.
  std::optional<std::uint64_t> Size() const;

  // Reads at most `into.size()` bytes; 0 at the end. What is not a regular
  // file is waited for at most `stall` for a byte; after that the read fails
  // with StallError's text.
  Result<std::size_t> Read(std::span<char> into, std::chrono::milliseconds stall);

  FileReader(FileReader&& other) noexcept;
  FileReader& operator=(FileReader&& other) noexcept;
  ~FileReader();

  struct State;  // the system's handle and what it tells of the file

 private:
  explicit FileReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// "read <path>: nothing came for <stall> s".
Error StallError(const std::string& path, std::chrono::milliseconds stall);

// Called by CreateFolders with the path of each folder it has just made,
// before opening it; tests set it to change the folder in that moment.
// Null outside tests.
extern void (*g_after_folder_made)(const std::string& path);

// The temporary file of Folder::ProveWritable is named after this one, and
// holds that many bytes.
inline constexpr std::string_view kWritableProofName = "writable";
inline constexpr std::size_t kWritableProofBytes = 4096;

// How often a Folder::Lock that has to wait tries again.
inline constexpr int kLockRetryMilliseconds = 50;

}  // namespace elvano::platform::internal
