// Files and folders. Paths are UTF-8 text; on Windows they are handed to the
// wide-character API, which accepts both "/" and "\" as separators.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace elvano::platform {

// The codes of this facility's failures. The detail of each names the
// operation, the path and the system's reason ("open /x: Permission denied").
//
// The system refused an operation.
inline constexpr char kFileSystemError[] = "FILE_SYSTEM_ERROR";
// A write: the file could not be created (the temporary file could not be
// made in the folder, or the target exists and is a folder or another kind of
// entry).
inline constexpr char kFileCreateFailed[] = "FILE_CREATE_FAILED";
// A write: writing, flushing or moving the new content into place failed.
inline constexpr char kFileWriteFailed[] = "FILE_WRITE_FAILED";
// A lock: another process still held it when the wait ran out.
inline constexpr char kLockHeldElsewhere[] = "LOCK_HELD_ELSEWHERE";
// A lock: the system refused, or what stands at the lock file's place is no
// lock of ours.
inline constexpr char kLockFailed[] = "LOCK_FAILED";
// A read: the content is longer than the bound.
inline constexpr char kFileTooLarge[] = "FILE_TOO_LARGE";
// A read: nothing came for as long as a read may wait.
inline constexpr char kReadStalled[] = "READ_STALLED";

enum class PathKind { Missing, File, Folder, Other };

// What the path names, following symbolic links. Any failure of the query,
// whatever its cause, gives Missing.
PathKind GetPathKind(const std::string& path);

// True when GetPathKind does not give Missing.
bool PathExists(const std::string& path);

// True when the entry at `path` is itself a symbolic link, junction or other
// reparse point (the last element is not followed; failures give false).
bool IsLinkOrReparsePoint(const std::string& path);

// Creates the folder and every missing parent, each with mode 0700 on POSIX,
// walking the path from its last existing element without recursion; links
// among the existing elements are followed. Each folder made is opened from
// its parent and tightened through that handle: a link put in its place after
// it was made fails the call and is never followed. An existing folder is
// success; an existing path that is not a folder fails, and so does a path
// longer than the system takes. The error's detail names the path and the
// system's reason.
Status CreateFolders(const std::string& path);

// Who may read a file written through a Folder: the owner only (POSIX mode
// 0600), or everyone the umask allows (0666 less the umask). On Windows the
// file takes the rights of its folder either way.
enum class FileAccess { OwnerOnly, Shared };

// One file of a WriteFilesTogether call.
struct FileContent {
  std::string_view name;
  std::string_view bytes;
  FileAccess access;
};

// What a file is now, to tell whether it was replaced or rewritten since an
// earlier look: its identity on its volume, size and last write time,
// following links. Two looks at a missing file compare equal.
struct FileStamp {
  bool exists = false;
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  bool operator==(const FileStamp&) const = default;
};
FileStamp GetFileStamp(const std::string& path);

// A folder held open, checked to be a folder of its own: never a symbolic
// link, junction or other reparse point. Everything done through it happens
// in that folder even if a link takes the place of its path meanwhile (POSIX:
// operations relative to the open descriptor; Windows: the handle is held
// without delete sharing, so the folder cannot be renamed or replaced while
// it is open). Move-only; closes on destruction.
class Folder {
 public:
  // Opens the entry `name` of the folder at path `parent` (links in `parent`
  // itself are followed), first creating it (mode 0700 on POSIX) when `create`
  // is set and it is missing. Fails when the entry is missing, is a link or
  // reparse point, or is not a folder. `name` is one path element.
  static Result<Folder> Open(const std::string& parent, std::string_view name, bool create);

  // The same for an entry of this folder.
  Result<Folder> OpenChild(std::string_view name, bool create) const;

  // Makes the folder ours again: POSIX owner the effective user and mode 0700;
  // Windows a protected access list granting full control to SYSTEM and the
  // Administrators group only (inherited by what is created inside later),
  // applied to the folder and to every entry it holds now.
  Status MakePrivate() const;

  // Holds this folder for this process alone, waiting at most `bound` while
  // another process holds it. The hold is the operating system's and ends
  // with this Folder or with the process, however it ends: nothing stale is
  // left behind. POSIX: flock on the file `lock_file` of this folder, made
  // (mode 0600) when missing; an existing one must be a regular file of the
  // effective user with one link, and a link there is never followed, so that
  // no one else can have it open. Make the folder private first, so that no
  // one else can reach the file. Windows: a mutex named after the folder's
  // volume and file id, open to SYSTEM and the Administrators group only;
  // `lock_file` is not used. When another process holds it and the call is
  // about to wait, `waiting` (when given) is called once, at once. Fails
  // with kLockHeldElsewhere when the wait ran out, kLockFailed otherwise; the
  // detail says what failed and why. Holding twice through one Folder
  // succeeds. On Windows the hold belongs to the thread that took it, which
  // is the one to close the Folder.
  Status Lock(std::string_view lock_file, std::chrono::milliseconds bound,
              const std::function<void()>& waiting = {});

  // Removes the entry `name` when it is an empty folder of its own (not a
  // link); anything else there, or nothing, is left as it is and fails.
  Status RemoveEmptyFolder(std::string_view name) const;

  // Replaces the file `name` with `bytes` as one step: a temporary file is
  // created in this folder, written in full, flushed to disk and renamed over
  // the target (a link at `name` is replaced, never followed). After a failure
  // the target is unchanged and no temporary file remains. First removes the
  // temporary files that an interrupted write left in this folder. Fails
  // with kFileCreateFailed or kFileWriteFailed; the detail gives the
  // operation, the path and the system's reason, for the support trace.
  Status WriteFileAtomically(std::string_view name, std::string_view bytes,
                             FileAccess access) const;

  // Replaces the files as WriteFileAtomically does one, so that they change
  // together as far as the system allows: every temporary file is written
  // and flushed first, then all are renamed into place back to back, in
  // order, and the folder is flushed. A failure before the renames leaves
  // every target unchanged; `failed`, when given, receives the index of the
  // file that failed.
  Status WriteFilesTogether(std::span<const FileContent> files,
                            std::size_t* failed = nullptr) const;

  // Proves that files can be kept in this folder: a private temporary file
  // is created, written, flushed to disk and removed (the temporary files an
  // interrupted write left are removed first). Fails with kFileCreateFailed
  // when it cannot be made, kFileWriteFailed when it cannot be written,
  // flushed or removed.
  Status ProveWritable() const;

  // Removes the entry `name`: a file or a link (on Windows clearing a
  // read-only mark first), or else an empty folder. An entry that is not
  // there is success; a failure counts only when the entry is still there.
  Status RemoveEntry(std::string_view name) const;

  // The folder's path, for error texts.
  const std::string& path() const { return path_; }

  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder();

 private:
  Folder(std::intptr_t native, std::string path) : native_(native), path_(std::move(path)) {}
  void close();

  std::intptr_t native_;  // a descriptor on POSIX, a HANDLE on Windows; -1 when closed
  std::string path_;
  // POSIX: the locked file's descriptor; Windows: the owned mutex. -1 when none.
  std::intptr_t lock_ = -1;
};

// True for the names WriteFileAtomically gives its temporary files:
// ".<target>.tmp-" followed by 12 lower-case letters and digits.
bool IsTemporaryFileName(std::string_view name);

// How long a read may go without a byte before it gives up (a FIFO that no
// writer opens, a pipe whose writer says nothing).
inline constexpr std::chrono::milliseconds kReadStallBound = std::chrono::seconds(60);

// The whole content of a file, of at most `max_bytes` bytes. Fails for a
// missing path, a folder or an unreadable file (kFileSystemError, the detail
// the system's reason, for callers to map to their own code), and for
// content longer than `max_bytes` (kFileTooLarge), found by reading: no more than `max_bytes` + 1
// bytes are read whatever the file claims to hold, so a device of zeros ends the same way. Neither
// the open nor a read waits more than `stall` for a byte: a pipe or FIFO (or a terminal) that gives
// none for that long fails the call (kReadStalled). On Windows a read of anything but a disk file
// is bounded the same way (left waiting on a thread of its own when it runs out).
Result<std::string> ReadWholeFile(const std::string& path, std::size_t max_bytes,
                                  std::chrono::milliseconds stall = kReadStallBound);

}  // namespace elvano::platform
