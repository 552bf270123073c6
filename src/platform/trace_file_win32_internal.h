// The access rights a new trace file is created with on Windows, built apart
// so that they can be read back and checked (Wine ignores them on disk).
#pragma once

#include <windows.h>

#include <vector>

#include "common/result.h"

namespace elvano::platform::internal {

// Self-relative: no owner (the creator's default), and the protected access
// list of the data folders' files, full control for SYSTEM and the
// Administrators group only. When it cannot be built, the detail is the
// system's text.
Result<std::vector<unsigned char>> TraceFileSecurityDescriptor();

}  // namespace elvano::platform::internal
