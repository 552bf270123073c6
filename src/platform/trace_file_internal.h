// What tells two paths apart by the file they name, for the places a trace
// keeps off: each system's half gives the identities, the rules are shared.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/trace_file.h"

namespace elvano::platform::internal {

// A file's identity: device and inode; volume serial number and file index.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of what `path` names, links followed (a folder too); empty
// when it cannot be had.
std::optional<FileIdentity> IdentityOf(const std::string& path);

// The identities of the folder `folder` and of each folder above it up to
// the root, walking the folders it really lies in (not its spelling).
std::vector<FileIdentity> FolderChain(const std::string& folder);

// The folder part and the last element of a path ("." for a bare name).
std::string ParentOf(const std::string& path);
std::string NameOf(const std::string& path);

// Whether two last elements name the same entry (case-insensitive on Windows).
bool SameName(const std::string& a, const std::string& b);

// Why a trace at `path` would be written where it must not, or empty.
std::string KeptOffReason(const std::string& path, const TraceKeptOff& kept_off);

}  // namespace elvano::platform::internal
