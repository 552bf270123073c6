// File helpers of the stand-in service (POSIX): private folders, whole-file
// reads and atomic replacement with a given mode.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace elvano::localservice {

// Creates the folder and its parents when missing; a folder created here gets
// mode 0700. Fails with "STATE_DIR_ERROR".
Status EnsurePrivateDir(const std::filesystem::path& dir);

// Writes `data` to a fresh temporary file beside `path` with `mode`, flushes
// it to disk and renames it over `path`, so readers see the old or the new
// content, never a part. Fails with "WRITE_ERROR" (the temporary is removed).
Status WriteFileAtomically(const std::filesystem::path& path, std::string_view data, mode_t mode);

// The whole content, or nullopt when the file cannot be read.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path);

}  // namespace elvano::localservice
