/*
 * Turns Windows error codes into text. SystemErrorText asks FormatMessageW for a code's message
 * and trims it, and FailedWithError builds a message that carries only the code.
 */
#include "platform/system_win32.h"

#include <string>

#include "platform/wide_win32.h"

namespace elvano::platform {

std::string SystemErrorText(unsigned long error, HMODULE messages, FullStop full_stop) {
  // The wide form: the ANSI one would give the text in the ANSI code page.
  DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  // With a module given, its message table is searched before the system's.
  if (messages != nullptr) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  wchar_t* text = nullptr;
  const DWORD length =
      FormatMessageW(flags, messages, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message;
  if (length > 0 && text != nullptr) message.assign(text, length);
  // The buffer FormatMessageW allocated is released even when it returned zero characters.
  if (text != nullptr) LocalFree(text);
  // For example, with Drop, "Access is denied.\r\n" becomes "Access is denied".
  while (!message.empty() &&
         (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ' ||
          (full_stop == FullStop::Drop && message.back() == L'.'))) {
    message.pop_back();
  }
  return Narrow(message);
}

std::string FailedWithError(const std::string& what, unsigned long error) {
  // For example, ("reading X", 5) gives "reading X failed with error 5".
  return what + " failed with error " + std::to_string(error);
}

}  // namespace elvano::platform
