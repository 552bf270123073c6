#include <windows.h>

#include <atomic>
#include <string>

#include "platform/terminal.h"
#include "platform/wide_win32.h"

namespace elvano::platform {
namespace {

// What the console control handler needs: it runs on a thread of its own.
std::atomic<HANDLE> restore_handle{nullptr};
std::atomic<DWORD> restore_mode{0};
std::atomic<bool> interrupted{false};
// Whether the question is on the screen, its line waiting for the answer.
std::atomic<bool> question_shown{false};

BOOL WINAPI restoreModeOnControl(DWORD) {
  interrupted.store(true);
  const HANDLE console = restore_handle.load();
  if (console != nullptr) SetConsoleMode(console, restore_mode.load());
  if (question_shown.exchange(false)) {
    // The run ends on the question's line: end it, so that the prompt of the
    // shell does not follow the question.
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "\n", 1, &written, nullptr);
  }
  // The next handler, by default the one that ends the process, runs after this one.
  return FALSE;
}

bool isUsable(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

bool isHighSurrogate(wchar_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(wchar_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Echo and line input off on the standard input console, read through a
// duplicate handle; everything is put back in the destructor.
class HiddenConsole {
 public:
  HiddenConsole() = default;
  HiddenConsole(const HiddenConsole&) = delete;
  HiddenConsole& operator=(const HiddenConsole&) = delete;

  bool Enter() {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (!isUsable(input) || !GetConsoleMode(input, &saved_mode_)) return false;
    input_ = input;
    interrupted.store(false);
    restore_mode.store(saved_mode_);
    restore_handle.store(input);
    control_handler_ = SetConsoleCtrlHandler(restoreModeOnControl, TRUE) != 0;

    const DWORD hidden =
        (saved_mode_ & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) |
        ENABLE_PROCESSED_INPUT;
    if (!SetConsoleMode(input, hidden)) return false;
    mode_changed_ = true;
    // Keys typed ahead of the question are discarded, not taken as the password.
    FlushConsoleInputBuffer(input);
    const HANDLE process = GetCurrentProcess();
    if (!DuplicateHandle(process, input, process, &duplicate_, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
      duplicate_ = nullptr;
      return false;
    }
    return true;
  }

  HANDLE handle() const { return duplicate_; }

  ~HiddenConsole() {
    if (duplicate_ != nullptr) CloseHandle(duplicate_);
    if (mode_changed_) SetConsoleMode(input_, saved_mode_);
    if (control_handler_) SetConsoleCtrlHandler(restoreModeOnControl, FALSE);
    restore_handle.store(nullptr);
    question_shown.store(false);
  }

 private:
  HANDLE input_ = nullptr;
  HANDLE duplicate_ = nullptr;
  DWORD saved_mode_ = 0;
  bool control_handler_ = false;
  bool mode_changed_ = false;
};

// Bytes of the UTF-8 form that a UTF-16 unit adds: a surrogate pair gives four.
std::size_t utf8Bytes(wchar_t unit) {
  if (unit < 0x80) return 1;
  if (unit < 0x800 || isHighSurrogate(unit) || isLowSurrogate(unit)) return 2;
  return 3;
}

std::optional<std::string> readConsoleLine(HANDLE console) {
  std::wstring line;
  std::size_t bytes = 0;
  for (;;) {
    wchar_t unit = 0;
    DWORD count = 0;
    if (!ReadConsoleW(console, &unit, 1, &count, nullptr) || count == 0) return std::nullopt;
    if (unit == L'\n') return Narrow(line);
    // Ctrl-Z at the start of a line is the end of input.
    if (line.empty() && unit == static_cast<wchar_t>(kConsoleKeys.end_of_input))
      return std::nullopt;
    bytes += utf8Bytes(unit);
    if (bytes > kMaxAnswerBytes) return std::nullopt;
    line.push_back(unit);
  }
}

std::optional<std::string> readByteLine(HANDLE input) {
  std::string line;
  for (;;) {
    char byte = 0;
    DWORD count = 0;
    if (!ReadFile(input, &byte, 1, &count, nullptr) || count == 0) return std::nullopt;
    if (byte == '\n') return line;
    if (line.size() >= kMaxAnswerBytes) return std::nullopt;
    line.push_back(byte);
  }
}

}  // namespace

std::optional<std::string> ReadLine() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (!isUsable(input)) return std::nullopt;
  DWORD mode = 0;
  if (GetConsoleMode(input, &mode)) return readConsoleLine(input);
  return readByteLine(input);
}

std::optional<Secret> ReadHidden(const std::function<void()>& ask) {
  HiddenConsole console;
  const bool hidden = console.Enter();
  if (hidden) question_shown.store(true);
  ask();
  if (!hidden) return std::nullopt;
  HiddenEntry entry(kConsoleKeys);
  wchar_t high_surrogate = 0;
  const auto feed = [&entry](const wchar_t* units, int count) {
    for (const char byte : Narrow(std::wstring_view(units, static_cast<std::size_t>(count))))
      entry.Feed(static_cast<unsigned char>(byte));
  };
  while (entry.state() == HiddenEntry::State::kCollecting) {
    wchar_t unit = 0;
    DWORD count = 0;
    if (!ReadConsoleW(console.handle(), &unit, 1, &count, nullptr)) return std::nullopt;
    if (interrupted.load()) return std::nullopt;
    if (count == 0) {
      entry.EndOfInput();
      continue;
    }
    if (high_surrogate != 0) {
      const wchar_t pair[2] = {high_surrogate, unit};
      high_surrogate = 0;
      if (isLowSurrogate(unit)) {
        feed(pair, 2);
        continue;
      }
      feed(pair, 1);  // a lone surrogate becomes U+FFFD
    }
    if (isHighSurrogate(unit)) {
      high_surrogate = unit;
    } else {
      feed(&unit, 1);
    }
  }
  if (entry.state() != HiddenEntry::State::kDone) return std::nullopt;
  return entry.Take();
}

}  // namespace elvano::platform
