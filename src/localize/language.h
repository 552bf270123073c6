// The language of the run, chosen once from the user's locale.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace elvano::localize {

// Reduces a locale name to its language part: before the first ".", "-" read
// as "_", before the first "_" ("fr-FR", "fr_CA.UTF-8" give "fr").
std::string LanguagePart(std::string_view locale_name);

// "fr" or "en": a locale whose language part is "fr" gives French, any other
// or none English. The machine language of the JSON lines is never chosen
// here ("machine", "machine_X.UTF-8" give "en").
std::string LanguageFromLocale(const std::optional<std::string>& locale_name);

// Detects the run language from the platform locale.
std::string GetLanguage();

}  // namespace elvano::localize
