#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "platform/trace_file.h"

namespace elvano::platform {
namespace {

Error systemError(const char* operation, const std::string& path, int error) {
  return Fail(std::string(operation) + " " + path + ": " + std::strerror(error));
}

}  // namespace

Result<TraceFile> TraceFile::Open(const std::string& path) {
  // Non-blocking, so that a FIFO without a reader fails at once instead of
  // holding the run; the flag goes once the file is known to be regular.
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return systemError("open", path, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return systemError("stat", path, error);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail(path + " is not a regular file");
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int error = errno;
    ::close(fd);
    return systemError("fcntl", path, error);
  }
  return TraceFile(fd);
}

bool TraceFile::Append(std::string_view bytes) {
  if (native_ < 0) return false;
  for (;;) {
    const ssize_t written = ::write(static_cast<int>(native_), bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    return written >= 0 && static_cast<std::size_t>(written) == bytes.size();
  }
}

void TraceFile::close() {
  if (native_ >= 0) ::close(static_cast<int>(native_));
  native_ = -1;
}

}  // namespace elvano::platform
