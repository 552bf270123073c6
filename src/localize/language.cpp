#include "localize/language.h"

#include "localize/catalog.h"
#include "platform/locale.h"

namespace elvano::localize {

std::string LanguagePart(std::string_view locale_name) {
  std::string name(locale_name.substr(0, locale_name.find('.')));
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name.substr(0, name.find('_'));
}

std::string LanguageFromLocale(const std::optional<std::string>& locale_name) {
  if (!locale_name) return "en";
  // The machine language is a catalog language too, but its codes are for
  // the JSON lines only: a person reads English or French.
  const std::string language = LanguagePart(*locale_name);
  return languageIsAvailable(language) && language != "machine" ? language : "en";
}

std::string GetLanguage() { return LanguageFromLocale(platform::UserLocaleName()); }

}  // namespace elvano::localize
