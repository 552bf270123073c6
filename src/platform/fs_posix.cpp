#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/fs.h"

namespace elvano::platform {
namespace {

Error systemError(const char* operation, const std::string& path, int error) {
  return Fail(std::string(operation) + " " + path + ": " + std::strerror(error));
}

// The parent of a path: "" when it has no slash, "/" for a child of the root.
std::string parentOf(const std::string& path) {
  std::size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  const std::size_t slash = path.rfind('/', end - 1);
  if (slash == std::string::npos) return std::string();
  std::size_t parent_end = slash;
  while (parent_end > 0 && path[parent_end - 1] == '/') --parent_end;
  return parent_end == 0 ? std::string("/") : path.substr(0, parent_end);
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

// Makes a rename inside `folder` durable; a failure here changes nothing the
// caller can act on, the new content being in place already.
void syncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

PathKind GetPathKind(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return PathKind::Missing;
  if (S_ISREG(st.st_mode)) return PathKind::File;
  if (S_ISDIR(st.st_mode)) return PathKind::Folder;
  return PathKind::Other;
}

bool PathExists(const std::string& path) { return GetPathKind(path) != PathKind::Missing; }

Status CreateFolders(const std::string& path) {
  const PathKind kind = GetPathKind(path);
  if (kind == PathKind::Folder) return {};
  if (kind != PathKind::Missing) return systemError("mkdir", path, EEXIST);
  const std::string parent = parentOf(path);
  if (!parent.empty() && parent != path) {
    if (Status made = CreateFolders(parent); !made) return made;
  }
  if (::mkdir(path.c_str(), 0700) != 0) {
    const int error = errno;
    // Made by someone else in the meantime.
    if (error == EEXIST && GetPathKind(path) == PathKind::Folder) return {};
    return systemError("mkdir", path, error);
  }
  // The process umask may have taken bits away from 0700.
  if (::chmod(path.c_str(), 0700) != 0) return systemError("chmod", path, errno);
  return {};
}

Status RestrictFolderAccess(const std::string& path) {
  if (GetPathKind(path) != PathKind::Folder) return systemError("chmod", path, ENOTDIR);
  if (::chmod(path.c_str(), 0700) != 0) return systemError("chmod", path, errno);
  return {};
}

WriteOutcome WriteFileAtomically(const std::string& path, std::string_view bytes,
                                 FileAccess access) {
  const PathKind kind = GetPathKind(path);
  if (kind == PathKind::Folder || kind == PathKind::Other) return WriteOutcome::CreateFailed;

  std::string folder = parentOf(path);
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return WriteOutcome::CreateFailed;
  std::string temp = folder.empty() ? std::string() : (folder == "/" ? folder : folder + "/");
  temp += "." + name + ".tmp-XXXXXX";

  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return WriteOutcome::CreateFailed;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  const mode_t mode = access == FileAccess::OwnerOnly ? 0600 : 0644;
  if (::fchmod(fd, mode) != 0) {
    ::close(fd);
    ::unlink(temp.c_str());
    return WriteOutcome::CreateFailed;
  }
  const bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return WriteOutcome::WriteFailed;
  }
  syncFolder(folder.empty() ? std::string(".") : folder);
  return WriteOutcome::Ok;
}

Status RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return systemError("unlink", path, errno);
  return {};
}

Status RemoveEmptyFolder(const std::string& path) {
  if (::rmdir(path.c_str()) != 0) return systemError("rmdir", path, errno);
  return {};
}

Result<std::string> ReadWholeFile(const std::string& path, std::size_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return systemError("open", path, errno);
  std::string content;
  // The size a regular file reports only sizes the first allocation; the
  // bound is kept by reading. Growing from a power of two keeps the last
  // reallocation of a bound that is one at half the bound.
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  constexpr std::size_t kFirstAllocation = 1 << 20;
  content.reserve(
      std::min(regular ? static_cast<std::size_t>(st.st_size) : kFirstAllocation, max_bytes));
  char buffer[65536];
  for (;;) {
    const std::size_t room = max_bytes - content.size();
    const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, room + 1));
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return systemError("read", path, error);
    }
    if (got == 0) break;
    if (static_cast<std::size_t>(got) > room) {
      ::close(fd);
      return Fail(path + " holds more than " + std::to_string(max_bytes) + " bytes");
    }
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return content;
}

}  // namespace elvano::platform
