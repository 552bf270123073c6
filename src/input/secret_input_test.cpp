// The hidden password entry on a real terminal: a pseudo-terminal whose slave
// is the controlling terminal and the standard streams of a child process that
// runs GetSecretInput, while this process types on the master side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>

#include "input/input.h"

namespace elvano::input {
namespace {

constexpr const char* kPrompt = "Please enter your Elvano account password: ";
constexpr auto kPatience = std::chrono::seconds(10);
constexpr int kHandledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

std::string Hex(const std::string& bytes) {
  std::string out;
  char digits[3];
  for (const unsigned char byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", byte);
    out += digits;
  }
  return out;
}

// The child's own handlers, to see that the entry puts them back.
extern "C" void MarkerHandler(int) {}

bool HandlersAreMarkers() {
  for (const int signal_number : kHandledSignals) {
    struct sigaction current {};
    sigaction(signal_number, nullptr, &current);
    if (current.sa_handler != MarkerHandler) return false;
  }
  return true;
}

// Runs in the child: the slave becomes its controlling terminal and its standard
// streams, then the result goes to `report` as "OK <hex>" or "FAIL <code>",
// followed by whether the signal handlers were restored.
[[noreturn]] void RunEntryInChild(int slave, int report) {
  setsid();
  ioctl(slave, TIOCSCTTY, 0);
  for (int fd = 0; fd <= 2; ++fd) dup2(slave, fd);
  if (slave > 2) close(slave);
  struct sigaction marker {};
  marker.sa_handler = MarkerHandler;
  sigemptyset(&marker.sa_mask);
  for (const int signal_number : kHandledSignals) sigaction(signal_number, &marker, nullptr);

  const Result<platform::Secret> password =
      GetSecretInput(MakeQuestion("en", "INPUTS", "PASSWORD", "input_password"));
  std::string text =
      password ? "OK " + Hex(std::string(password.value().view())) : "FAIL " + password.error();
  text += HandlersAreMarkers() ? " handlers-restored" : " handlers-changed";
  const ssize_t written = write(report, text.data(), text.size());
  _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
}

struct Outcome {
  bool hidden_mode_seen = false;  // echo went off before anything was typed
  std::string terminal;           // every byte the child wrote to the terminal
  std::string report;             // what the child reported, empty if it died first
  int wait_status = 0;
  struct termios after {};  // the terminal mode once the child has ended
};

class SecretEntryOnTerminal : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(tcgetattr(slave_, &initial_), 0);
    // A usual interactive terminal, except that output is passed on unchanged so
    // that the bytes written can be compared exactly.
    initial_.c_lflag |= ECHO | ICANON | ISIG;
    initial_.c_iflag |= ICRNL;
    initial_.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &initial_), 0);
    ASSERT_EQ(tcgetattr(slave_, &initial_), 0);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  }

  void TearDown() override {
    close(master_);
    close(slave_);
  }

  void Drain(std::string& into) const {
    char buffer[256];
    for (ssize_t n; (n = read(master_, buffer, sizeof buffer)) > 0;) {
      into.append(buffer, static_cast<std::size_t>(n));
    }
  }

  // Until the child has written the question to the terminal, or the patience
  // runs out; what it wrote goes to `into`.
  bool WaitForQuestion(std::string& into) const {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (into.find(kPrompt) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd readable{master_, POLLIN, 0};
      poll(&readable, 1, 10);
      Drain(into);
    }
    return true;
  }

  // Starts the child, waits until the terminal is in the hidden mode and the
  // question shows, types `keys` (or sends it `signal_number`), then
  // `later_keys` a moment after, and collects what happened. `ahead` is typed
  // before the child starts. With `at_question` the keys are typed the moment
  // the question shows, the child held stopped meanwhile so that it cannot
  // change the terminal first.
  Outcome Run(const std::string& keys, int signal_number = 0, const std::string& later_keys = "",
              const std::string& ahead = "", bool at_question = false) {
    Outcome outcome;
    int report[2];
    if (pipe(report) != 0) {
      ADD_FAILURE() << "pipe";
      return outcome;
    }
    EXPECT_EQ(write(master_, ahead.data(), ahead.size()), static_cast<ssize_t>(ahead.size()));
    // Typed ahead means waiting in the terminal's input queue by then.
    for (int waited = 0, queued = 0; !ahead.empty() && queued == 0 && waited < 1000; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ioctl(slave_, FIONREAD, &queued);
    }
    const pid_t child = fork();
    if (child == 0) {
      close(master_);
      close(report[0]);
      RunEntryInChild(slave_, report[1]);
    }
    close(report[1]);

    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    if (at_question && WaitForQuestion(outcome.terminal)) {
      kill(child, SIGSTOP);
      EXPECT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      kill(child, SIGCONT);
      outcome.hidden_mode_seen = true;
    }
    while (!at_question && std::chrono::steady_clock::now() < deadline) {
      struct termios mode {};
      tcgetattr(slave_, &mode);
      if ((mode.c_lflag & ECHO) == 0) {
        // Echo goes off before the question is printed: the entry is ready
        // once the question shows.
        outcome.hidden_mode_seen = WaitForQuestion(outcome.terminal);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Taken before typing: an interrupt may discard output still queued.
    Drain(outcome.terminal);
    if (outcome.hidden_mode_seen && signal_number != 0) {
      kill(child, signal_number);
    } else if (outcome.hidden_mode_seen && !at_question) {
      EXPECT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    if (outcome.hidden_mode_seen && !later_keys.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_EQ(write(master_, later_keys.data(), later_keys.size()),
                static_cast<ssize_t>(later_keys.size()));
    }

    pollfd wait_for{report[0], POLLIN, 0};
    char buffer[256];
    bool reported = false;
    while (poll(&wait_for, 1, static_cast<int>(kPatience / std::chrono::milliseconds(1))) > 0) {
      const ssize_t n = read(report[0], buffer, sizeof buffer);
      if (n <= 0) {
        reported = true;
        break;
      }
      outcome.report.append(buffer, static_cast<std::size_t>(n));
    }
    close(report[0]);
    if (!reported) kill(child, SIGKILL);
    // The report pipe closes as the child exits; reaping it may take a moment more.
    const auto end_deadline = std::chrono::steady_clock::now() + kPatience;
    while (waitpid(child, &outcome.wait_status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end_deadline) {
        ADD_FAILURE() << "the entry did not end";
        kill(child, SIGKILL);
        waitpid(child, &outcome.wait_status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Drain(outcome.terminal);
    tcgetattr(slave_, &outcome.after);
    return outcome;
  }

  void ExpectModeRestored(const Outcome& outcome) const {
    EXPECT_NE(outcome.after.c_lflag & ECHO, 0u);
    EXPECT_NE(outcome.after.c_lflag & ICANON, 0u);
    EXPECT_NE(outcome.after.c_iflag & ICRNL, 0u);
    EXPECT_EQ(outcome.after.c_lflag, initial_.c_lflag);
    EXPECT_EQ(outcome.after.c_iflag, initial_.c_iflag);
  }

  int master_ = -1;
  int slave_ = -1;
  struct termios initial_ {};
};

struct TypingCase {
  const char* name;
  std::string keys;
  bool ok;
  std::string password;
};

void PrintTo(const TypingCase& c, std::ostream* os) { *os << c.name; }

class Typing : public SecretEntryOnTerminal, public testing::WithParamInterface<TypingCase> {};

TEST_P(Typing, NothingEchoedAndModeRestored) {
  const TypingCase& c = GetParam();
  const Outcome outcome = Run(c.keys);
  ASSERT_TRUE(outcome.hidden_mode_seen);
  ASSERT_TRUE(WIFEXITED(outcome.wait_status));
  const std::string expected = c.ok ? "OK " + Hex(c.password) + " handlers-restored"
                                    : "FAIL INPUT_READ_ERROR handlers-restored";
  EXPECT_EQ(outcome.report, expected);
  // The question, then a single line feed after a successful entry; no typed
  // character, not even a mask.
  EXPECT_EQ(outcome.terminal, c.ok ? std::string(kPrompt) + "\n" : std::string(kPrompt));
  ExpectModeRestored(outcome);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, Typing,
    testing::Values(
        TypingCase{"Typed", "s3cret!\r", true, "s3cret!"},
        TypingCase{"SpacesKept", " pw \r", true, " pw "},
        TypingCase{"NonAscii", "m\xc3\xb6t\xe2\x82\xac\r", true, "m\xc3\xb6t\xe2\x82\xac"},
        TypingCase{"DeleteRemovesLast",
                   "abd\x7f"
                   "c\r",
                   true, "abc"},
        TypingCase{"BackspaceRemovesLast", "abd\bc\r", true, "abc"},
        TypingCase{"BackspaceRemovesWholeMultiByteCharacter",
                   "pa\xc3\xa9\x7f"
                   "x\r",
                   true, "pax"},
        TypingCase{"BackspaceRemovesFourByteCharacter", "a\xf0\x9f\x94\x91\x7f\r", true, "a"},
        TypingCase{"EnterAloneGivesEmpty", "\r", true, ""},
        TypingCase{"LineFeedEnds", "ab\ncd\r", true, "ab"},
        TypingCase{"CtrlDAloneFails", "\x04", false, ""},
        TypingCase{"CtrlDAfterTextGivesIt", "abc\x04", true, "abc"},
        TypingCase{"CtrlDAfterErasingEverythingFails", "a\x7f\x04", false, ""}),
    [](const testing::TestParamInfo<TypingCase>& param) { return std::string(param.param.name); });

// The question's line is ended before the run ends, so that the shell's prompt
// starts on a line of its own.
TEST_F(SecretEntryOnTerminal, CtrlCEndsTheLineAndTheProcessWithTheTerminalEchoingAgain) {
  const Outcome outcome = Run("se\x03");
  ASSERT_TRUE(outcome.hidden_mode_seen);
  ASSERT_TRUE(WIFSIGNALED(outcome.wait_status));
  EXPECT_EQ(WTERMSIG(outcome.wait_status), SIGINT);
  EXPECT_EQ(outcome.report, "");
  EXPECT_EQ(outcome.terminal, std::string(kPrompt) + "\n");
  ExpectModeRestored(outcome);
}

// What was typed before the question (a line typed ahead, arriving as LF
// through the terminal's usual CR translation) is discarded, not taken as the
// password; the answer typed after the question is.
TEST_F(SecretEntryOnTerminal, TextTypedAheadIsDiscarded) {
  const Outcome outcome = Run("pw\r", 0, "", "early\r");
  ASSERT_TRUE(outcome.hidden_mode_seen);
  ASSERT_TRUE(WIFEXITED(outcome.wait_status));
  EXPECT_EQ(outcome.report, "OK " + Hex("pw") + " handlers-restored");
  ExpectModeRestored(outcome);
}

// Echo is off before the question shows: keys typed the moment it appears are
// neither echoed nor lost.
TEST_F(SecretEntryOnTerminal, KeysTypedAsTheQuestionShowsAreHiddenAndKept) {
  const Outcome outcome = Run("quick\r", 0, "", "", /*at_question=*/true);
  ASSERT_TRUE(outcome.hidden_mode_seen);
  ASSERT_TRUE(WIFEXITED(outcome.wait_status));
  EXPECT_EQ(outcome.report, "OK " + Hex("quick") + " handlers-restored");
  EXPECT_EQ(outcome.terminal, std::string(kPrompt) + "\n");
  ExpectModeRestored(outcome);
}

// The child leads its own session, so its process group is orphaned: Ctrl-Z
// cannot stop it, and the entry must go on hidden without a continuation.
TEST_F(SecretEntryOnTerminal, CtrlZThatCannotStopTheRunKeepsTheEntryHidden) {
  const Outcome outcome = Run("\x1a", 0, "pw\r");
  ASSERT_TRUE(outcome.hidden_mode_seen);
  ASSERT_TRUE(WIFEXITED(outcome.wait_status));
  EXPECT_EQ(outcome.report, "OK " + Hex("pw") + " handlers-restored");
  EXPECT_EQ(outcome.terminal, std::string(kPrompt) + "\n");
  ExpectModeRestored(outcome);
}

TEST_F(SecretEntryOnTerminal, TerminationSignalEndsTheProcessWithTheModeRestored) {
  const Outcome outcome = Run("", SIGTERM);
  ASSERT_TRUE(outcome.hidden_mode_seen);
  ASSERT_TRUE(WIFSIGNALED(outcome.wait_status));
  EXPECT_EQ(WTERMSIG(outcome.wait_status), SIGTERM);
  EXPECT_EQ(outcome.terminal, std::string(kPrompt) + "\n");
  ExpectModeRestored(outcome);
}

}  // namespace
}  // namespace elvano::input
