#include <windows.h>

#include "platform/locale.h"

namespace elvano::platform {
namespace {

std::string narrow(const wchar_t* text) {
  std::string out;
  for (; *text != L'\0'; ++text) {
    // Locale names are ASCII ("fr-FR"); anything else cannot name a catalog language.
    out += (*text < 0x80) ? static_cast<char>(*text) : '?';
  }
  return out;
}

}  // namespace

// The regional-format locale of the account, else the system's.
std::optional<std::string> UserLocaleName() {
  wchar_t buffer[LOCALE_NAME_MAX_LENGTH] = {};
  if (GetUserDefaultLocaleName(buffer, LOCALE_NAME_MAX_LENGTH) != 0) return narrow(buffer);
  if (GetSystemDefaultLocaleName(buffer, LOCALE_NAME_MAX_LENGTH) != 0) return narrow(buffer);
  return std::nullopt;
}

}  // namespace elvano::platform
