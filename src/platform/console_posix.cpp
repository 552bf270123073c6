/*
 * Implements the POSIX side of the console facilities with isatty, fcntl, sigaction and write on
 * descriptors 1 and 2.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/console.h"

namespace elvano::platform {

bool EnableColor() { return isatty(STDOUT_FILENO) == 1; }

bool OpenStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    // A descriptor counts as closed only when fcntl fails with EBADF; any other failure leaves it
    // alone.
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one: the lower ones are open.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened < 0) return false;
    // open takes the lowest free descriptor, so any other number means it cannot fill this slot.
    if (opened != fd) {
      ::close(opened);
      return false;
    }
  }
  return true;
}

void KeepRunningWhenOutputCloses() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
}

void Write(Stream stream, std::string_view text) {
  const int fd = stream == Stream::Err ? STDERR_FILENO : STDOUT_FILENO;
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    // An interrupted write is retried, a partial one loops on the rest, and an error or zero bytes
    // ends it.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace elvano::platform
