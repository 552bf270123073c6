#include "utils/truncate.h"

#include <gtest/gtest.h>

#include <string>

namespace elvano::utils {
namespace {

struct TruncateCase {
  std::string text;
  std::size_t count;
  std::string expected;
};

class TruncateToCharactersTest : public ::testing::TestWithParam<TruncateCase> {};

TEST_P(TruncateToCharactersTest, KeepsTheFirstCharacters) {
  EXPECT_EQ(TruncateToCharacters(GetParam().text, GetParam().count), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TruncateToCharactersTest,
    ::testing::Values(TruncateCase{"", 0, ""}, TruncateCase{"", 5, ""}, TruncateCase{"abc", 0, ""},
                      TruncateCase{"abcdef", 3, "abc"}, TruncateCase{"abc", 3, "abc"},
                      TruncateCase{"abc", 10, "abc"},
                      // Multi-byte characters are kept whole and counted once.
                      TruncateCase{"\xc3\xa9\xc3\xa9\xc3\xa9", 2, "\xc3\xa9\xc3\xa9"},
                      TruncateCase{"a\xe2\x82\xac"
                                   "b",
                                   2, "a\xe2\x82\xac"},
                      TruncateCase{"\xf0\x9f\x98\x80x", 1, "\xf0\x9f\x98\x80"},
                      // Fewer characters than the bound but more bytes: the text comes back whole.
                      TruncateCase{"\xc3\xa9\xc3\xa9", 3, "\xc3\xa9\xc3\xa9"},
                      // Each byte outside valid UTF-8 is one character of one byte.
                      TruncateCase{"\xff\xfe\xfd", 2, "\xff\xfe"},
                      TruncateCase{"x\xe9t\xe9", 3, "x\xe9t"},
                      // A truncated sequence: its lead byte alone is a character.
                      TruncateCase{"\xe2\x82z", 2, "\xe2\x82"},
                      // An overlong form is three invalid bytes.
                      TruncateCase{"\xe0\x80\xafq", 2, "\xe0\x80"}));

}  // namespace
}  // namespace elvano::utils
