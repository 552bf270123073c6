// Pieces shared by the two halves of the files facility.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace elvano::platform::internal {

// A fresh name for a temporary file that is to replace `target`:
// ".<target>.tmp-" and 12 random lower-case letters and digits.
std::string TemporaryFileName(std::string_view target);

// True for one path element: not empty, not "." or "..", without "/" (nor
// "\" when `backslash_separates`) and without NUL.
bool IsPlainName(std::string_view name, bool backslash_separates);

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
