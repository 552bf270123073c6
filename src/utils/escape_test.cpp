#include "utils/escape.h"

#include <gtest/gtest.h>

#include <string>

namespace elvano::utils {
namespace {

struct EscapeCase {
  std::string text;
  std::string shown;
};

TEST(EscapeControls, ShowsControlsAsEscapesAndKeepsTheRest) {
  const EscapeCase cases[] = {
      {"plain name.json", "plain name.json"},
      {"", ""},
      {"--\x1b[2Jevil", "--\\x1b[2Jevil"},
      {"/tmp/\x1b]0;owned\x07.json", "/tmp/\\x1b]0;owned\\x07.json"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"tab\there\nline\rcr\x7f", "tab\\x09here\\x0aline\\x0dcr\\x7f"},
      // C1 controls as characters, and bytes outside UTF-8 (0x9b is CSI to a Latin-1 terminal).
      {"\xc2\x9b"
       "2J",
       "\\u009b2J"},
      {"\x9b"
       "2J caf\xe9",
       "\\x9b2J caf\\xe9"},
      // Letters, symbols and backslashes stay as they are: a Windows path reads as typed.
      {"C:\\Données\\été ☃ 🔑.json", "C:\\Données\\été ☃ 🔑.json"},
      {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},
  };
  for (const EscapeCase& c : cases) {
    EXPECT_EQ(EscapeControls(c.text), c.shown);
  }
}

}  // namespace
}  // namespace elvano::utils
