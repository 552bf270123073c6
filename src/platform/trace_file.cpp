// What both systems share: moving and closing the held file, and the places
// a trace keeps off.
#include "platform/trace_file.h"

#include <algorithm>
#include <utility>

#include "platform/trace_file_internal.h"

namespace elvano::platform {

namespace internal {
namespace {

#ifdef _WIN32
// On Windows both slash and backslash separate path elements; elsewhere only slash does.
constexpr const char* kSeparators = "/\\";
#else
constexpr const char* kSeparators = "/";
#endif

// Whether `path` would be made where the missing `kept` is meant to be: in
// the same folder, under the same name.
bool wouldTakePlaceOf(const std::string& path, const std::string& kept) {
  // A missing kept file is matched by its name and by the identity of its parent folder, so
  // different spellings of one folder still match; if either parent has no identity, there is no
  // match.
  if (!SameName(NameOf(path), NameOf(kept))) return false;
  const std::optional<FileIdentity> here = IdentityOf(ParentOf(path));
  return here && here == IdentityOf(ParentOf(kept));
}

}  // namespace

std::string ParentOf(const std::string& path) {
  // "log" gives ".", "/log" gives "/", "a/b/c" gives "a/b", and on Windows "C:\log" gives "C:\",
  // so a root is kept rather than emptied.
  const std::size_t last = path.find_last_of(kSeparators);
  if (last == std::string::npos) return ".";
  if (last == 0) return path.substr(0, 1);
#ifdef _WIN32
  if (last == 2 && path[1] == ':') return path.substr(0, 3);
#endif
  return path.substr(0, last);
}

std::string NameOf(const std::string& path) {
  const std::size_t last = path.find_last_of(kSeparators);
  return last == std::string::npos ? path : path.substr(last + 1);
}

bool SameName(const std::string& a, const std::string& b) {
#ifdef _WIN32
  // Only ASCII letters are folded; every other byte must match exactly.
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [&](char x, char y) { return lower(x) == lower(y); });
#else
  return a == b;
#endif
}

std::string KeptOffReason(const std::string& path, const TraceKeptOff& kept_off) {
  const std::optional<FileIdentity> trace = IdentityOf(path);
  for (const std::string& file : kept_off.files) {
    if (file.empty()) continue;
    const std::optional<FileIdentity> kept = IdentityOf(file);
    // An existing kept file matches by identity; a missing one matches only when the trace is
    // missing too and would be created in its place.
    if (kept ? trace == kept : !trace && wouldTakePlaceOf(path, file)) {
      return path + " is the configuration file " + file;
    }
  }
  for (const std::string& folder : kept_off.folders) {
    if (folder.empty()) continue;
    if (const std::optional<FileIdentity> kept = IdentityOf(folder)) {
      // The trace lies in the folder when it is the folder itself, or when the folder is among the
      // identities of the trace's parent folder and the folders above it.
      const std::vector<FileIdentity> chain = FolderChain(ParentOf(path));
      if (trace == kept || std::find(chain.begin(), chain.end(), *kept) != chain.end()) {
        return path + " lies in the data folder " + folder;
      }
      continue;
    }
    // Not made yet: the trace must not be made where it, or a folder above
    // it that is missing too, will be.
    std::string missing = folder;
    // Climbs to the topmost missing folder, stopping once a parent exists or ParentOf returns the
    // path unchanged. For "/home/u/data/app" with data missing, the trace is refused at
    // "/home/u/data".
    for (std::string parent = ParentOf(missing); !IdentityOf(parent) && parent != missing;
         parent = ParentOf(missing)) {
      missing = parent;
    }
    if (!trace && wouldTakePlaceOf(path, missing)) {
      return path + " is where the data folder " + folder + " will be made";
    }
  }
  return {};
}

}  // namespace internal

// The moved-from object is left at -1, so its destructor closes nothing.
TraceFile::TraceFile(TraceFile&& other) noexcept
    : native_(std::exchange(other.native_, -1)),
      line_end_owed_(std::exchange(other.line_end_owed_, false)) {}

TraceFile& TraceFile::operator=(TraceFile&& other) noexcept {
  if (this != &other) {
    // The current handle is closed before the other's is taken, so it is not leaked; the self
    // check keeps a self-move from closing its own handle.
    close();
    native_ = std::exchange(other.native_, -1);
    line_end_owed_ = std::exchange(other.line_end_owed_, false);
  }
  return *this;
}

TraceFile::~TraceFile() { close(); }

bool TraceFile::Append(std::string_view bytes) {
  if (native_ == -1) return false;
  std::string owed;
  // The owed line end goes out in the same write as the bytes, and the flag is cleared only after
  // success, so a failed append still owes it.
  if (line_end_owed_) {
    owed.reserve(bytes.size() + 1);
    owed += '\n';
    owed += bytes;
    bytes = owed;
  }
  if (!appendWhole(bytes)) return false;
  line_end_owed_ = false;
  return true;
}

}  // namespace elvano::platform
