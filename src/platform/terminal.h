// Console input: one line of standard input at a time, and the hidden entry of
// a password (no echo, no line editing) on the standard input console.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "platform/secret.h"

namespace elvano::platform {

// The longest answer a question takes, in bytes of UTF-8 without the line end:
// endless input (a device of zeros, a runaway paste) is a read failure, not a
// run that grows until memory runs out.
inline constexpr std::size_t kMaxAnswerBytes = 64 * 1024;

// Reads standard input up to and including the next line feed and returns the
// text before it (a carriage return before the line feed stays in the text).
// Reads no byte past that line feed, so the rest of a pipe or a file is left for
// the next call. A read error, or input that ends before a line feed, gives
// nullopt and the partial text is dropped; so does a line longer than
// kMaxAnswerBytes, without reading further. On a Windows console the typed text
// is read as wide characters and returned as UTF-8; Ctrl-Z at the start of a
// line is the end of input there.
std::optional<std::string> ReadLine();

// Reads a password from the standard input console without echoing anything.
// The console is made hidden first, discarding whatever was typed ahead (as
// common password readers do); then `ask` is called, once, to put the question
// on the screen, so that nothing typed after the question appears is echoed or
// lost. `ask` is called even when the entry cannot start, before the failure.
// POSIX: termios on standard input with echo and canonical mode off, Enter
// giving a carriage return, signals kept; Ctrl-D is the end-of-input key.
// Windows: console mode without line input and echo, read through a duplicate
// of the standard input handle; Ctrl-Z is the end-of-input key. The saved mode
// is restored on every way out, an interrupting Ctrl-C included; a signal or
// console event that ends the run once the question is shown ends its line
// first, so that what the shell prints next starts on a line of its own.
// Gives nullopt when standard input is not a terminal/console, when the mode
// cannot be changed, on a read error, and at the end of input with nothing
// typed. The keys are handled by HiddenEntry.
std::optional<Secret> ReadHidden(const std::function<void()>& ask);

// The keys of the hidden entry that differ between the two consoles.
struct EntryKeys {
  unsigned char end_of_input;  // ends the entry
  bool delete_erases;          // 0x7F erases like backspace, else it is typed text
};
// A POSIX terminal: Ctrl-D ends; the Backspace key sends 0x7F (or 0x08).
inline constexpr EntryKeys kTerminalKeys{0x04, true};
// A Windows console: Ctrl-Z ends; the Backspace key gives 0x08, and 0x7F
// (Ctrl+Backspace) is an ordinary character.
inline constexpr EntryKeys kConsoleKeys{0x1A, false};

// The key handling of the hidden entry, shared by both consoles: fed the typed
// text as UTF-8 bytes, one at a time.
//  - backspace (0x08) removes the last character collected, a whole UTF-8
//    sequence (a byte outside valid UTF-8 counts as one character); so does
//    delete (0x7F) on a POSIX terminal;
//  - carriage return or line feed ends the entry with the characters
//    collected, maybe none (a terminal's Enter gives CR, a pasted or
//    translated line end LF);
//  - the end-of-input key, like the end of input itself, ends the entry with the
//    characters collected, and fails it when there are none;
//  - every other byte is appended; an entry that would grow beyond
//    kMaxAnswerBytes fails.
// Each byte costs constant time, erasing included. No byte typed is left
// behind in memory: what is erased, and the buffer outgrown, are wiped.
class HiddenEntry {
 public:
  enum class State { kCollecting, kDone, kFailed };

  explicit HiddenEntry(EntryKeys keys) : keys_(keys) {}
  HiddenEntry(const HiddenEntry&) = delete;
  HiddenEntry& operator=(const HiddenEntry&) = delete;
  ~HiddenEntry() { WipeString(text_); }

  // Takes one byte; returns the state after it. Bytes after the end are ignored.
  State Feed(unsigned char byte);
  // The input ended (a read of nothing).
  State EndOfInput();

  State state() const { return state_; }
  // The password once the state is kDone.
  Secret Take();

 private:
  void EraseLastCharacter();
  void Append(char byte);

  EntryKeys keys_;
  State state_ = State::kCollecting;
  std::string text_;
};

}  // namespace elvano::platform
