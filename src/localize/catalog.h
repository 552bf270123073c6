// The message catalog: language -> category -> key -> text, in English,
// French and the machine language of the JSON lines.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace elvano::localize {

inline constexpr const char* kAvailableLanguages[] = {"machine", "en", "fr"};
inline constexpr const char* kUnknownText = "UNKNOWN_TEXT";

// The key of one message.
struct Translatable {
  std::string Language;
  std::string Category;
  std::string Element;

  std::string GetLocalizedStr() const;
};

bool languageIsAvailable(std::string_view language);

// The stored text, placeholders unreplaced. An unavailable language falls back
// to "en"; a missing category or key gives "UNKNOWN_TEXT".
std::string GetLocalizedStr(std::string_view language, std::string_view category,
                            std::string_view element);

// Every (category, key) a language holds, sorted; none for an unavailable one.
std::vector<std::pair<std::string, std::string>> CatalogKeys(std::string_view language);

}  // namespace elvano::localize
