#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "platform/terminal.h"

namespace elvano::platform {
namespace {

// Signals that end the process while the entry runs, the keyboard ones
// included since the entry keeps signals on. The first twelve end it whatever
// handler the process had; the faults still go to their handler (the crash
// handler's message and exit code).
constexpr int kEndingSignals[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                                  SIGPROF, SIGVTALRM, SIGXCPU, SIGXFSZ, SIGPOLL, SIGSEGV, SIGBUS,
                                  SIGFPE,  SIGILL,    SIGABRT, SIGSYS,  SIGTRAP};
constexpr std::size_t kFirstFault = 12;
static_assert(kEndingSignals[kFirstFault] == SIGSEGV);
constexpr std::size_t kEndingCount = sizeof kEndingSignals / sizeof kEndingSignals[0];
// Suspension (Ctrl-Z) and the continuation that follows it.
constexpr std::size_t kStopIndex = kEndingCount;
constexpr std::size_t kContinueIndex = kEndingCount + 1;
constexpr std::size_t kHandledCount = kEndingCount + 2;

int handledSignal(std::size_t index) {
  if (index == kStopIndex) return SIGTSTP;
  if (index == kContinueIndex) return SIGCONT;
  return kEndingSignals[index];
}

// What the handlers need: the mode to give back, the mode of the entry, and
// the actions that were in place before. Written before the handlers are
// installed, only read while they are.
struct termios saved_mode;
struct termios hidden_mode;
struct sigaction previous_actions[kHandledCount];
struct sigaction entry_action;

// The handlers only make async-signal-safe calls (tcsetattr, tcgetpgrp,
// getpgrp, write, sigaction, sigprocmask, raise) and keep errno.
void putBack(int signal_number, const struct sigaction& action) {
  sigaction(signal_number, &action, nullptr);
  sigset_t unblocked;
  sigemptyset(&unblocked);
  sigaddset(&unblocked, signal_number);
  sigprocmask(SIG_UNBLOCK, &unblocked, nullptr);
}

// Whether the terminal is in the entry's mode now (not after a suspension
// that left the run in the background).
volatile sig_atomic_t hidden_applied = 0;
// Whether the question is on the screen, its line waiting for the answer.
volatile sig_atomic_t question_shown = 0;

// False only when the terminal is the controlling one of this session and
// another process group (the shell, after a suspension) owns it now.
bool ownsTerminal() {
  const pid_t foreground = tcgetpgrp(STDIN_FILENO);
  return foreground == -1 || foreground == getpgrp();
}

void applyFromHandler(const struct termios& mode, sig_atomic_t hidden) {
  // SIGTTOU is blocked inside the handlers, so this cannot stop the process.
  tcsetattr(STDIN_FILENO, TCSANOW, &mode);
  hidden_applied = hidden;
}

extern "C" void OnSignalDuringEntry(int signal_number, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  if (signal_number == SIGCONT) {
    // Whatever stopped the run, a shell may have put its own mode back. Only a
    // run in the foreground takes the terminal again; one continued in the
    // background stops at its next read and is continued again later.
    if (ownsTerminal()) applyFromHandler(hidden_mode, 1);
  } else if (signal_number == SIGTSTP) {
    // Stop with the terminal as the shell expects it; the continuation
    // handler hides the entry again when the run is in the foreground.
    if (hidden_applied != 0) applyFromHandler(saved_mode, 0);
    putBack(SIGTSTP, previous_actions[kStopIndex]);
    raise(SIGTSTP);
    sigaction(SIGTSTP, &entry_action, nullptr);
    // An orphaned process group is not stopped and gets no continuation: the
    // entry goes on hidden at once.
    if (ownsTerminal()) applyFromHandler(hidden_mode, 1);
  } else {
    if (hidden_applied != 0 && ownsTerminal()) applyFromHandler(saved_mode, 0);
    std::size_t index = 0;
    while (index < kEndingCount && kEndingSignals[index] != signal_number) ++index;
    if (index < kFirstFault && question_shown != 0) {
      // The run ends on the question's line: end it, so that the shell's
      // prompt does not follow the question.
      const ssize_t ignored = write(STDOUT_FILENO, "\n", 1);
      (void)ignored;
      question_shown = 0;
    }
    const struct sigaction& previous = previous_actions[index];
    if (index >= kFirstFault && (previous.sa_flags & SA_SIGINFO) != 0) {
      previous.sa_sigaction(signal_number, info, context);
    } else if (index >= kFirstFault && previous.sa_handler != SIG_DFL &&
               previous.sa_handler != SIG_IGN) {
      previous.sa_handler(signal_number);
    } else {
      // The default action ends the process as if nothing had caught the signal.
      struct sigaction default_action {};
      default_action.sa_handler = SIG_DFL;
      sigemptyset(&default_action.sa_mask);
      putBack(signal_number, default_action);
      raise(signal_number);
    }
  }
  errno = saved_errno;
}

int setMode(const struct termios& mode, int when = TCSANOW) {
  int result = 0;
  do {
    result = tcsetattr(STDIN_FILENO, when, &mode);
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
    hidden_mode = saved_mode;
    hidden_mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON);
    hidden_mode.c_lflag |= ISIG;
    hidden_mode.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
    hidden_mode.c_cc[VMIN] = 1;
    hidden_mode.c_cc[VTIME] = 0;

    entry_action = {};
    entry_action.sa_sigaction = OnSignalDuringEntry;
    // The crash handler's own stack stays in use for a stack overflow.
    entry_action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
    sigfillset(&entry_action.sa_mask);
    sigdelset(&entry_action.sa_mask, SIGCONT);  // a stop inside the handler ends by it
    for (std::size_t i = 0; i < kHandledCount; ++i) {
      const int signal_number = handledSignal(i);
      sigaction(signal_number, nullptr, &previous_actions[i]);
      // An ignored signal stays ignored (nohup, a shell without job control).
      installed_[i] = previous_actions[i].sa_handler != SIG_IGN ||
                      (previous_actions[i].sa_flags & SA_SIGINFO) != 0;
      if (installed_[i]) sigaction(signal_number, &entry_action, nullptr);
    }

    mode_changed_ = true;  // a partial change must be undone too
    hidden_applied = 1;
    // Text typed ahead of the question is discarded, not taken as the password.
    return setMode(hidden_mode, TCSAFLUSH) == 0;
  }

  ~HiddenMode() {
    // No handler may run between the two steps: a continuation would hide the
    // entry again, an ending signal would find its handler half put back.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    if (mode_changed_) setMode(saved_mode);
    hidden_applied = 0;
    question_shown = 0;
    for (std::size_t i = 0; i < kHandledCount; ++i) {
      if (installed_[i]) sigaction(handledSignal(i), &previous_actions[i], nullptr);
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
  }

 private:
  bool installed_[kHandledCount] = {};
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
    if (line.size() >= kMaxAnswerBytes) return std::nullopt;
    line.push_back(byte);
  }
}

std::optional<Secret> ReadHidden(const std::function<void()>& ask) {
  HiddenMode mode;
  const bool hidden = mode.Enter();
  if (hidden) question_shown = 1;
  ask();
  if (!hidden) return std::nullopt;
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
