// The access rights a new trace file is created with on Windows, built apart
// so that they can be read back and checked (Wine ignores them on disk).
#pragma once

#include <windows.h>

#include <vector>

namespace elvano::platform::internal {

// Self-relative: no owner (the creator's default), and the protected access
// list of the data folders' files, full control for SYSTEM and the
// Administrators group only. Empty with `error` set when it cannot be built.
std::vector<unsigned char> TraceFileSecurityDescriptor(DWORD& error);

}  // namespace elvano::platform::internal
