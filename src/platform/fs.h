// Files and folders. Paths are UTF-8 text; on Windows they are handed to the
// wide-character API, which accepts both "/" and "\" as separators.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.h"

namespace elvano::platform {

enum class PathKind { Missing, File, Folder, Other };

// What the path names, following symbolic links. Any failure of the query,
// whatever its cause, gives Missing.
PathKind GetPathKind(const std::string& path);

// True when GetPathKind does not give Missing.
bool PathExists(const std::string& path);

// Creates the folder and every missing parent, each with mode 0700 on POSIX.
// An existing folder is success; an existing path that is not a folder fails.
// The error text names the path and the system's reason.
Status CreateFolders(const std::string& path);

// Limits an existing folder to its owner: mode 0700 on POSIX; on Windows a
// protected access list that grants full control to SYSTEM and the
// Administrators group only, inherited by everything created inside.
Status RestrictFolderAccess(const std::string& path);

// Who may read a file written by WriteFileAtomically. POSIX modes 0600 and
// 0644; on Windows the file takes the rights of its folder either way.
enum class FileAccess { OwnerOnly, WorldReadable };

enum class WriteOutcome {
  Ok,
  // The file could not be created: the temporary file could not be made in the
  // target's folder, or the target exists and is not a regular file.
  CreateFailed,
  // Writing, flushing or moving the new content into place failed.
  WriteFailed,
};

// Replaces the file at `path` with `bytes` as one step: a temporary file is
// created in the same folder, written in full, flushed to disk and renamed over
// the target (Windows: MoveFileExW with replace and write-through). After a
// failure the target is unchanged and no temporary file remains.
[[nodiscard]] WriteOutcome WriteFileAtomically(const std::string& path, std::string_view bytes,
                                               FileAccess access);

// Removes a file (on Windows clearing its read-only mark first when set).
Status RemoveFile(const std::string& path);

// Removes a folder; fails unless it is empty.
Status RemoveEmptyFolder(const std::string& path);

// The whole content of a file, of at most `max_bytes` bytes. Fails for a
// missing path, a folder or an unreadable file (the error text is the system's
// reason, for callers to map to their own code), and for content longer than
// `max_bytes`, found by reading: no more than `max_bytes` + 1 bytes are read
// whatever the file claims to hold, so a device of zeros ends the same way.
Result<std::string> ReadWholeFile(const std::string& path, std::size_t max_bytes);

}  // namespace elvano::platform
