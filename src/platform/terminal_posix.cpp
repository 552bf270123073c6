#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "platform/terminal.h"

namespace elvano::platform {
namespace {

// Signals that can end the process while the entry runs, the keyboard ones
// included since the entry keeps signals on.
constexpr int kRestoringSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr std::size_t kSignalCount = sizeof kRestoringSignals / sizeof kRestoringSignals[0];

// The terminal mode to put back, also from a signal handler. Written before the
// handlers are installed, read only while they are.
struct termios saved_mode;

extern "C" void RestoreModeAndReraise(int signal_number) {
  const int saved_errno = errno;
  // Both calls are async-signal-safe. SA_RESETHAND has put the default action
  // back, so the raised signal ends the process as if nothing had caught it.
  tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
  raise(signal_number);
  errno = saved_errno;
}

int SetMode(const struct termios& mode) {
  int result = 0;
  do {
    result = tcsetattr(STDIN_FILENO, TCSANOW, &mode);
  } while (result != 0 && errno == EINTR);
  return result;
}

// Echo and line editing off for its lifetime; the saved mode and the previous
// signal actions come back in the destructor.
class HiddenMode {
 public:
  HiddenMode() = default;
  HiddenMode(const HiddenMode&) = delete;
  HiddenMode& operator=(const HiddenMode&) = delete;

  bool Enter() {
    if (isatty(STDIN_FILENO) != 1 || tcgetattr(STDIN_FILENO, &saved_mode) != 0) return false;
    struct sigaction action {};
    action.sa_handler = RestoreModeAndReraise;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kSignalCount; ++i) {
      sigaction(kRestoringSignals[i], &action, &previous_actions_[i]);
    }
    handlers_installed_ = true;

    struct termios hidden = saved_mode;
    hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON);
    hidden.c_lflag |= ISIG;
    hidden.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
    hidden.c_cc[VMIN] = 1;
    hidden.c_cc[VTIME] = 0;
    mode_changed_ = true;  // a partial change must be undone too
    return SetMode(hidden) == 0;
  }

  ~HiddenMode() {
    if (mode_changed_) SetMode(saved_mode);
    if (handlers_installed_) {
      for (std::size_t i = 0; i < kSignalCount; ++i) {
        sigaction(kRestoringSignals[i], &previous_actions_[i], nullptr);
      }
    }
  }

 private:
  struct sigaction previous_actions_[kSignalCount] = {};
  bool handlers_installed_ = false;
  bool mode_changed_ = false;
};

}  // namespace

std::optional<std::string> ReadLine() {
  std::string line;
  for (;;) {
    char byte = 0;
    const ssize_t count = ::read(STDIN_FILENO, &byte, 1);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return std::nullopt;
    if (byte == '\n') return line;
    line.push_back(byte);
  }
}

std::optional<std::string> ReadHidden() {
  HiddenMode mode;
  if (!mode.Enter()) return std::nullopt;
  // With canonical mode off the end-of-file key (Ctrl-D) arrives as a byte.
  HiddenEntry entry(kTerminalKeys);
  while (entry.state() == HiddenEntry::State::kCollecting) {
    unsigned char byte = 0;
    const ssize_t count = ::read(STDIN_FILENO, &byte, 1);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::nullopt;
    if (count == 0) {
      entry.EndOfInput();
    } else {
      entry.Feed(byte);
    }
  }
  if (entry.state() != HiddenEntry::State::kDone) return std::nullopt;
  return entry.Take();
}

}  // namespace elvano::platform
