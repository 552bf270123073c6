#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "platform/trace_file.h"
#include "platform/trace_file_internal.h"

namespace elvano::platform {
namespace internal {

std::optional<FileIdentity> IdentityOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::vector<FileIdentity> FolderChain(const std::string& folder) {
  // ".." is the folder a folder really lies in, whatever links its path took.
  std::vector<FileIdentity> chain;
  std::string at = folder;
  for (std::optional<FileIdentity> here = IdentityOf(at);
       here && (chain.empty() || chain.back() != *here); here = IdentityOf(at)) {
    chain.push_back(*here);
    at += "/..";
  }
  return chain;
}

}  // namespace internal

namespace {

Error systemError(const char* operation, const std::string& path, int error) {
  return Fail(kTraceFileError, std::string(operation) + " " + path + ": " + std::strerror(error));
}

Result<TraceFile> refuse(int fd, std::string reason) {
  ::close(fd);
  return Fail(kTraceFileRefused, std::move(reason));
}

}  // namespace

Result<TraceFile> TraceFile::Open(const std::string& path, const TraceKeptOff& kept_off) {
  // Checked first, so that nothing is made where the data folder or the
  // configuration will be looked for.
  if (std::string reason = internal::KeptOffReason(path, kept_off); !reason.empty()) {
    return Fail(kTraceFileRefused, std::move(reason));
  }
  // Non-blocking, so that a FIFO without a reader fails at once instead of
  // holding the run; the flag goes once the file is known to be regular.
  // Readable, to see whether the last line was cut.
  const int fd =
      ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return systemError("open", path, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    return refuse(fd, "stat " + path + ": " + std::strerror(error));
  }
  if (!S_ISREG(st.st_mode)) return refuse(fd, path + " is not a regular file");
  // What was opened, if a link or another file took the path's place since.
  const internal::FileIdentity opened{static_cast<std::uint64_t>(st.st_dev),
                                      static_cast<std::uint64_t>(st.st_ino)};
  for (const std::string& file : kept_off.files) {
    if (!file.empty() && internal::IdentityOf(file) == opened) {
      return refuse(fd, path + " is the configuration file " + file);
    }
  }
  if (st.st_uid != ::geteuid()) return refuse(fd, path + " belongs to another user");
  if (st.st_nlink != 1) return refuse(fd, path + " has more than one link");
  if ((st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) {
    const int error = errno;
    return refuse(fd, "chmod " + path + ": " + std::strerror(error));
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int error = errno;
    return refuse(fd, "fcntl " + path + ": " + std::strerror(error));
  }
  char last = '\n';
  if (st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) != 1) {
    const int error = errno;
    return refuse(fd, "read " + path + ": " + std::strerror(error));
  }
  return TraceFile(fd, last != '\n');
}

bool TraceFile::appendWhole(std::string_view bytes) {
  const int fd = static_cast<int>(native_);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  for (;;) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written >= 0 && static_cast<std::size_t>(written) == bytes.size()) return true;
    // Part of a line would glue the next run's first line to it.
    if (written > 0) (void)::ftruncate(fd, st.st_size);
    return false;
  }
}

void TraceFile::close() {
  if (native_ >= 0) ::close(static_cast<int>(native_));
  native_ = -1;
}

}  // namespace elvano::platform
