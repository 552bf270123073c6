/*
 * Pins the look-up rules and the locale reduction with table-driven cases. Each LookupCase gives a
 * language, category and key together with the exact text GetLocalizedStr must return, or
 * "UNKNOWN_TEXT". Each LocaleCase gives an optional locale name and the language
 * LanguageFromLocale must produce. A separate test checks that the closing messages end with the
 * administration address taken from the build configuration.
 */
#include <gtest/gtest.h>

#include "build_config.h"
#include "localize/catalog.h"
#include "localize/language.h"

namespace elvano::localize {
namespace {

struct LookupCase {
  const char* language;
  const char* category;
  const char* element;
  // Held as std::string so that EXPECT_EQ compares contents rather than pointer values.
  std::string expected;
};

class Lookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(Lookup, ReturnsTheStoredTextOrUnknown) {
  const LookupCase& c = GetParam();
  EXPECT_EQ(GetLocalizedStr(c.language, c.category, c.element), c.expected);
}

// These cases fix the fallback rules. "de" and "" fall back to English, and so does "FR", because
// the availability check is case-sensitive. A key missing from "machine" gives UNKNOWN_TEXT rather
// than English, and so does an unknown category or key in an available language.
INSTANTIATE_TEST_SUITE_P(
    Catalog, Lookup,
    ::testing::Values(
        LookupCase{"en", "INFO", "WELCOME", "Elvano registration utility - %VERSION%"},
        LookupCase{"fr", "INFO", "WELCOME", "Utilitaire d'enregistrement Elvano - %VERSION%"},
        LookupCase{"machine", "INFO", "OK", "success"},
        LookupCase{"machine", "INFO", "HELP", "UNKNOWN_TEXT"},
        LookupCase{"machine", "FLAGS", "HELP_DESC", "UNKNOWN_TEXT"},
        LookupCase{"machine", "ERRORS", "FAILED", "UNKNOWN_TEXT"},
        LookupCase{"fr", "ERRORS", "FAILED", "ECHEC"},
        LookupCase{"de", "ERRORS", "MISSING_IDMAC", "Missing machine name"},
        LookupCase{"", "ERRORS", "MISSING_IDMAC", "Missing machine name"},
        LookupCase{"FR", "CHOICES", "YES", "y"}, LookupCase{"fr", "CHOICES", "YES", "o"},
        LookupCase{"en", "NOPE", "YES", "UNKNOWN_TEXT"},
        LookupCase{"en", "INFO", "NOPE", "UNKNOWN_TEXT"},
        LookupCase{"fr", "FLAGS", "CONTEXT_DESC", "Contexte dans lequel cet outil a été lancé"},
        LookupCase{"fr", "INFO", "CONFIG_EXISTS",
                   "Une configuration Elvano existe déjà sur cette machine. Ecraser ? [o/N]"},
        LookupCase{"machine", "ERRORS", "MAC_CREDS_FILE_ERROR", "machine_credentials_file_error"}));

// Builds the expected ending from kAdminUrl, so the test follows whatever address the build
// configures.
TEST(Catalog, ClosingMessagesEndWithTheAdministrationAddress) {
  const std::string admin = build::kAdminUrl;
  EXPECT_TRUE(GetLocalizedStr("en", "INFO", "END_MESSAGE")
                  .ends_with("configure your backup.\nElvanodesk interface: " + admin));
  EXPECT_TRUE(GetLocalizedStr("fr", "INFO", "REGISTER_SUCCESS_CONFIG_ERROR")
                  .ends_with("Elvanodesk.\nInterface Elvanodesk : " + admin));
}

struct LocaleCase {
  std::optional<std::string> locale;
  std::string language;
};

class Language : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(Language, ReducesTheLocaleToACatalogLanguage) {
  EXPECT_EQ(LanguageFromLocale(GetParam().locale), GetParam().language);
}

// "FR-fr" gives "en" because its language part "FR" differs from "fr" in case. "C", "C.UTF-8" and
// "" reduce to parts that are not catalog languages, and std::nullopt returns "en" before any
// parsing.
INSTANTIATE_TEST_SUITE_P(Locales, Language,
                         ::testing::Values(LocaleCase{"fr-FR", "fr"}, LocaleCase{"fr-CA", "fr"},
                                           LocaleCase{"fr_BE.UTF-8", "fr"}, LocaleCase{"fr", "fr"},
                                           LocaleCase{"fr_FR.UTF-8", "fr"},
                                           LocaleCase{"en-GB", "en"}, LocaleCase{"en_US", "en"},
                                           LocaleCase{"de-DE", "en"},
                                           LocaleCase{"es_ES.UTF-8", "en"}, LocaleCase{"C", "en"},
                                           LocaleCase{"C.UTF-8", "en"}, LocaleCase{"FR-fr", "en"},
                                           LocaleCase{"", "en"}, LocaleCase{std::nullopt, "en"}));

// The machine language is the JSON lines' own: no locale makes it the
// language a person reads, whatever its case or suffix.
INSTANTIATE_TEST_SUITE_P(MachineLanguage, Language,
                         ::testing::Values(LocaleCase{"machine", "en"},
                                           LocaleCase{"machine_X.UTF-8", "en"},
                                           LocaleCase{"machine-FR", "en"},
                                           LocaleCase{"machine.UTF-8", "en"},
                                           LocaleCase{"MACHINE", "en"}));

}  // namespace
}  // namespace elvano::localize
