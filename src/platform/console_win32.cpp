#include <windows.h>

#include <string>

#include "platform/console.h"
#include "platform/wide_win32.h"

namespace elvano::platform {

bool EnableColor() {
  // ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING
  return SetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), 7) != 0;
}

bool OpenStandardStreams() { return true; }

void KeepRunningWhenOutputCloses() {}

void Write(Stream stream, std::string_view text) {
  HANDLE handle = GetStdHandle(stream == Stream::Err ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr || text.empty()) return;
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode)) {
    // A console shows the French letters whatever its code page through the wide API;
    // invalid bytes become U+FFFD.
    const std::wstring wide = Widen(text);
    DWORD written = 0;
    WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  while (!text.empty()) {
    DWORD written = 0;
    if (!WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written == 0) {
      return;
    }
    text.remove_prefix(written);
  }
}

}  // namespace elvano::platform
