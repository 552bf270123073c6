#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "platform/fs_internal.h"

namespace elvano::platform {
namespace {

// The system's refusal of `operation` on `path`, with `code` (kFileSystemError
// unless the caller's failure has its own).
Error systemError(const char* operation, const std::string& path, int error,
                  const char* code = kFileSystemError) {
  return Fail(code, std::string(operation) + " " + path + ": " + std::strerror(error));
}

std::string joined(const std::string& folder, std::string_view name) {
  return internal::Joined(folder, name, /*backslash_separates=*/false);
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Writes `bytes`, syncs them and closes `fd`, whatever fails; on failure
// `operation` names the step and `error` holds its errno.
bool writeSyncClose(int fd, std::string_view bytes, const char*& operation, int& error) {
  operation = "write";
  bool done = writeAll(fd, bytes);
  if (done) {
    operation = "fsync";
    done = ::fsync(fd) == 0;
  }
  error = errno;
  if (::close(fd) != 0 && done) {
    operation = "close";
    error = errno;
    done = false;
  }
  return done;
}

// Opens the folder `name` in the folder open at `parent_fd`, refusing a link.
Result<int> openFolderAt(int parent_fd, const std::string& name, const std::string& path,
                         bool create) {
  if (!internal::IsPlainName(name, false)) return systemError("open", path, EINVAL);
  if (create && ::mkdirat(parent_fd, name.c_str(), 0700) != 0 && errno != EEXIST) {
    return systemError("mkdir", path, errno);
  }
  const int fd = ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return systemError("open", path, errno == ELOOP ? ENOTDIR : errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
    ::close(fd);
    return systemError("open", path, ENOTDIR);
  }
  return fd;
}

// Removes the temporary files that an interrupted write left in the folder.
void removeTemporaryFiles(int folder_fd) {
  const int listing = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* entries = ::fdopendir(listing);
  if (entries == nullptr) {
    ::close(listing);
    return;
  }
  std::vector<std::string> leftovers;
  while (const dirent* entry = ::readdir(entries)) {
    if (IsTemporaryFileName(entry->d_name)) leftovers.emplace_back(entry->d_name);
  }
  ::closedir(entries);
  for (const std::string& name : leftovers) ::unlinkat(folder_fd, name.c_str(), 0);
}

}  // namespace

PathKind GetPathKind(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return PathKind::Missing;
  if (S_ISREG(st.st_mode)) return PathKind::File;
  if (S_ISDIR(st.st_mode)) return PathKind::Folder;
  return PathKind::Other;
}

FileStamp GetFileStamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {true, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

bool IsLinkOrReparsePoint(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

Status CreateFolders(const std::string& path) {
  if (path.empty()) return systemError("mkdir", path, ENOENT);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? Status() : Status(systemError("mkdir", path, EEXIST));
  }
  if (errno != ENOENT) return systemError("mkdir", path, errno);

  // Back from the end to the last element that is there (or that cannot be
  // looked at; making the next one then tells why).
  const std::vector<std::size_t> ends = internal::ElementEnds(path, false);
  const std::size_t first_missing =
      internal::ElementsPresent(path, ends, [](const std::string& prefix) {
        struct stat prefix_st {};
        return ::stat(prefix.c_str(), &prefix_st) != 0 && errno == ENOENT;
      });
  // Then forward from it, each element made and opened relative to the one
  // before, so that nothing put in a new folder's place is ever followed.
  const std::string start = first_missing > 0     ? path.substr(0, ends[first_missing - 1])
                            : path.front() == '/' ? std::string("/")
                                                  : std::string(".");
  int folder_fd = ::open(start.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0) return systemError("open", start, errno);
  for (std::size_t i = first_missing; i < ends.size(); ++i) {
    const std::size_t begin = path.find_last_of('/', ends[i] - 1);
    const std::string name = path.substr(begin == std::string::npos ? 0 : begin + 1,
                                         ends[i] - (begin == std::string::npos ? 0 : begin + 1));
    const std::string prefix = path.substr(0, ends[i]);
    bool made = ::mkdirat(folder_fd, name.c_str(), 0700) == 0;
    if (!made && errno != EEXIST) {
      const int error = errno;
      ::close(folder_fd);
      return systemError("mkdir", prefix, error);
    }
    // One made by someone else in the meantime is theirs, followed like any
    // element that was there; one made here is opened as itself and made 0700
    // whatever the umask took away.
    if (made && internal::g_after_folder_made != nullptr) internal::g_after_folder_made(prefix);
    const int next = ::openat(folder_fd, name.c_str(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC | (made ? O_NOFOLLOW : 0));
    const int open_error = errno;
    ::close(folder_fd);
    if (next < 0) {
      return systemError("mkdir", prefix, open_error == ELOOP ? ENOTDIR : open_error);
    }
    if (made && ::fchmod(next, 0700) != 0) {
      const int error = errno;
      ::close(next);
      return systemError("chmod", prefix, error);
    }
    folder_fd = next;
  }
  ::close(folder_fd);
  return {};
}

Result<Folder> Folder::Open(const std::string& parent, std::string_view name, bool create) {
  const std::string folder_path = joined(parent, name);
  const int parent_fd =
      ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent_fd < 0) return systemError("open", parent, errno);
  Result<int> fd = openFolderAt(parent_fd, std::string(name), folder_path, create);
  ::close(parent_fd);
  if (!fd) return fd.failure();
  return Folder(fd.value(), folder_path);
}

Result<Folder> Folder::OpenChild(std::string_view name, bool create) const {
  const std::string child_path = joined(path_, name);
  Result<int> fd = openFolderAt(static_cast<int>(native_), std::string(name), child_path, create);
  if (!fd) return fd.failure();
  return Folder(fd.value(), child_path);
}

Status Folder::MakePrivate() const {
  const int fd = static_cast<int>(native_);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return systemError("stat", path_, errno);
  // A folder that someone else made would otherwise stay open to its maker.
  if (st.st_uid != ::geteuid() && ::fchown(fd, ::geteuid(), static_cast<gid_t>(-1)) != 0) {
    return systemError("chown", path_, errno);
  }
  if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
    return systemError("chmod", path_, errno);
  }
  return {};
}

Status Folder::Lock(std::string_view lock_file, std::chrono::milliseconds bound,
                    const std::function<void()>& waiting) {
  if (lock_ >= 0) return {};
  const std::string name(lock_file);
  const std::string lock_path = joined(path_, lock_file);
  if (!internal::IsPlainName(name, false))
    return systemError("open", lock_path, EINVAL, kLockFailed);
  // Non-blocking, so that a FIFO put there cannot hold the open.
  const int fd = ::openat(static_cast<int>(native_), name.c_str(),
                          O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return systemError("open", lock_path, errno, kLockFailed);
  // Only a file that no one else can have opened is a lock no one else can hold.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      st.st_nlink != 1) {
    ::close(fd);
    return Fail(kLockFailed,
                "lock " + lock_path + ": not a regular file of this user with one link");
  }
  const auto deadline = std::chrono::steady_clock::now() + bound;
  bool told = false;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      const int error = errno;
      ::close(fd);
      return systemError("flock", lock_path, error, kLockFailed);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      return Fail(kLockHeldElsewhere, "flock " + lock_path +
                                          ": still held by another process after " +
                                          std::to_string(bound.count()) + " ms");
    }
    if (!told && waiting) waiting();
    told = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(internal::kLockRetryMilliseconds));
  }
  lock_ = fd;
  return {};
}

Status Folder::RemoveEmptyFolder(std::string_view name) const {
  const std::string entry(name);
  const std::string entry_path = joined(path_, name);
  if (!internal::IsPlainName(entry, false)) return systemError("rmdir", entry_path, EINVAL);
  // rmdir never follows a link: a link there fails with ENOTDIR.
  if (::unlinkat(static_cast<int>(native_), entry.c_str(), AT_REMOVEDIR) != 0) {
    return systemError("rmdir", entry_path, errno);
  }
  return {};
}

Status Folder::WriteFilesTogether(std::span<const FileContent> files,
                                  std::size_t* failed_file) const {
  const int folder_fd = static_cast<int>(native_);
  std::vector<std::string> temporaries;
  // Takes every temporary file that is still there away, tells which file
  // failed, for whoever asked, and gives the failure back.
  const auto failed = [&](std::size_t index, const char* code, const char* operation,
                          int error) -> Status {
    for (const std::string& temp : temporaries) ::unlinkat(folder_fd, temp.c_str(), 0);
    if (failed_file != nullptr) *failed_file = index;
    return systemError(operation, joined(path_, files[index].name), error, code);
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string target(files[i].name);
    if (!internal::IsPlainName(target, false)) {
      return failed(i, kFileCreateFailed, "create", EINVAL);
    }
    struct stat st {};
    if (::fstatat(folder_fd, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
      return failed(i, kFileCreateFailed, "create", S_ISDIR(st.st_mode) ? EISDIR : EEXIST);
    }
  }
  removeTemporaryFiles(folder_fd);

  // Every new content whole and on disk before any target changes.
  for (std::size_t i = 0; i < files.size(); ++i) {
    const mode_t mode = files[i].access == FileAccess::OwnerOnly ? 0600 : 0666;
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
      temp = internal::TemporaryFileName(files[i].name);
      fd = ::openat(folder_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    mode);
      if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return failed(i, kFileCreateFailed, "create", errno);
    temporaries.push_back(temp);
    // Owner-only is exact whatever the umask; the shared mode keeps what the
    // umask left of 0666.
    if (files[i].access == FileAccess::OwnerOnly && ::fchmod(fd, 0600) != 0) {
      const int error = errno;
      ::close(fd);
      return failed(i, kFileCreateFailed, "chmod", error);
    }
    const char* operation = nullptr;
    int error = 0;
    if (!writeSyncClose(fd, files[i].bytes, operation, error)) {
      return failed(i, kFileWriteFailed, operation, error);
    }
  }
  // Then the renames, with nothing in between.
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string target(files[i].name);
    if (::renameat(folder_fd, temporaries[i].c_str(), folder_fd, target.c_str()) != 0) {
      return failed(i, kFileWriteFailed, "rename", errno);
    }
  }
  // Makes the renames durable; the new contents are in place either way.
  ::fsync(folder_fd);
  return {};
}

Status Folder::ProveWritable() const {
  const int folder_fd = static_cast<int>(native_);
  removeTemporaryFiles(folder_fd);
  const std::string temp = internal::TemporaryFileName(internal::kWritableProofName);
  const auto failed = [&](const char* code, const char* operation, int error) -> Status {
    return systemError(operation, joined(path_, temp), error, code);
  };
  const int fd =
      ::openat(folder_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return failed(kFileCreateFailed, "create", errno);
  const std::string block(internal::kWritableProofBytes, '\0');
  const char* operation = nullptr;
  int error = 0;
  bool done = writeSyncClose(fd, block, operation, error);
  const bool removed = ::unlinkat(folder_fd, temp.c_str(), 0) == 0;
  if (done && !removed) {
    operation = "unlink";
    error = errno;
    done = false;
  }
  if (!done) return failed(kFileWriteFailed, operation, error);
  return {};
}

Status Folder::RemoveEntry(std::string_view name) const {
  const int folder_fd = static_cast<int>(native_);
  const std::string entry(name);
  const std::string entry_path = joined(path_, name);
  if (!internal::IsPlainName(entry, false)) return systemError("unlink", entry_path, EINVAL);
  if (::unlinkat(folder_fd, entry.c_str(), 0) == 0) return {};
  int error = errno;
  if (error == ENOENT) return {};
  if ((error == EISDIR || error == EPERM) &&
      ::unlinkat(folder_fd, entry.c_str(), AT_REMOVEDIR) == 0) {
    return {};
  }
  if (error == EISDIR || error == EPERM) error = errno;
  struct stat st {};
  if (::fstatat(folder_fd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
    return {};
  }
  return systemError("unlink", entry_path, error);
}

void Folder::close() {
  // Closing the lock file lets the flock go with it.
  if (lock_ >= 0) ::close(static_cast<int>(lock_));
  if (native_ >= 0) ::close(static_cast<int>(native_));
  native_ = -1;
  lock_ = -1;
}

namespace internal {

struct FileReader::State {
  int fd;
  std::string path;
  std::optional<std::uint64_t> size;  // a regular file's
  bool wait;                          // poll before reading
  ~State() { ::close(fd); }
};

Result<FileReader> FileReader::Open(const std::string& path) {
  // Non-blocking, so that opening a FIFO no writer has opened does not wait;
  // what is not a regular file is then waited for at most the stall bound per
  // read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return systemError("open", path, errno);
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // Made in place: a State closes the handle when it goes.
  return FileReader(std::unique_ptr<State>(new State{
      fd, path,
      regular ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(st.st_size)) : std::nullopt,
      !regular}));
}

std::optional<std::uint64_t> FileReader::Size() const { return state_->size; }

Result<std::size_t> FileReader::Read(std::span<char> into, std::chrono::milliseconds stall) {
  for (;;) {
    if (state_->wait) {
      // Until a byte or the end comes (a FIFO's end: a writer came and went).
      pollfd ready{state_->fd, POLLIN, 0};
      const int count = ::poll(&ready, 1, static_cast<int>(stall.count()));
      if (count < 0 && errno == EINTR) continue;
      if (count == 0) return StallError(state_->path, stall);
    }
    const ssize_t got = ::read(state_->fd, into.data(), into.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return systemError("read", state_->path, errno);
    state_->wait = true;
  }
}

FileReader::FileReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
FileReader::FileReader(FileReader&& other) noexcept = default;
FileReader& FileReader::operator=(FileReader&& other) noexcept = default;

FileReader::~FileReader() = default;

}  // namespace internal

}  // namespace elvano::platform
