#include "utils/trim.h"

#include <gtest/gtest.h>

#include <string>

namespace elvano::utils {
namespace {

struct TrimCase {
  std::string text;
  std::size_t count;
  std::string expected;
};

class TrimTest : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimTest, KeepsTheFirstCharacters) {
  EXPECT_EQ(Trim(GetParam().text, GetParam().count), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrimTest,
    ::testing::Values(TrimCase{"", 0, ""}, TrimCase{"", 5, ""}, TrimCase{"abc", 0, ""},
                      TrimCase{"abcdef", 3, "abc"}, TrimCase{"abc", 3, "abc"},
                      TrimCase{"abc", 10, "abc"},
                      // Multi-byte characters are kept whole and counted once.
                      TrimCase{"\xc3\xa9\xc3\xa9\xc3\xa9", 2, "\xc3\xa9\xc3\xa9"},
                      TrimCase{"a\xe2\x82\xac"
                               "b",
                               2, "a\xe2\x82\xac"},
                      TrimCase{"\xf0\x9f\x98\x80x", 1, "\xf0\x9f\x98\x80"},
                      // Fewer characters than the bound but more bytes: the text comes back whole.
                      TrimCase{"\xc3\xa9\xc3\xa9", 3, "\xc3\xa9\xc3\xa9"},
                      // Each byte outside valid UTF-8 is one character of one byte.
                      TrimCase{"\xff\xfe\xfd", 2, "\xff\xfe"}, TrimCase{"x\xe9t\xe9", 3, "x\xe9t"},
                      // A truncated sequence: its lead byte alone is a character.
                      TrimCase{"\xe2\x82z", 2, "\xe2\x82"},
                      // An overlong form is three invalid bytes.
                      TrimCase{"\xe0\x80\xafq", 2, "\xe0\x80"}));

}  // namespace
}  // namespace elvano::utils
