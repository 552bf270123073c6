/*
 * Parameterised tests of the three registration rules. Each RuleCase pairs a text with its
 * expected verdict, and each suite runs its rule on every case. The cases probe length bounds
 * counted in code points, the login's separator stretch, bytes outside valid UTF-8, line feeds,
 * and letters that are or are not in the machine-name list.
 */
#include "registration/rules.h"

#include <gtest/gtest.h>

#include <string>

namespace elvano::registration {
namespace {

// The text and whether its rule must accept it.
struct RuleCase {
  std::string text;
  bool valid;
};

// Builds the long inputs by repetition; a count of 0 or less gives an empty string.
std::string Repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

class LoginRule : public ::testing::TestWithParam<RuleCase> {};
TEST_P(LoginRule, MatchesTheWholeValue) {
  EXPECT_EQ(IsValidLogin(GetParam().text), GetParam().valid) << GetParam().text;
}
// Repeat("a1", 100) is 200 characters with no separator and passes, since the login rule bounds
// only the separator stretch and not the whole length. The 43 and 44 dash cases sit on either side
// of that bound.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoginRule,
    ::testing::Values(RuleCase{"ab", false}, RuleCase{"abc", true}, RuleCase{"a-b", true},
                      RuleCase{"a_b", true}, RuleCase{"-ab", false}, RuleCase{"ab_", false},
                      RuleCase{"Abc", false}, RuleCase{"a b", false}, RuleCase{"", false},
                      RuleCase{Repeat("a1", 100), true},
                      // every '_' and '-' within one stretch of at most 43 characters
                      RuleCase{"a" + Repeat("-", 43) + "b", true},
                      RuleCase{"a" + Repeat("-", 44) + "b", false},
                      RuleCase{"a-" + Repeat("x", 41) + "-b", true},
                      RuleCase{"a-" + Repeat("x", 42) + "-b", false}, RuleCase{"abc\n", false},
                      RuleCase{"ab\xff"
                               "c",
                               false},
                      RuleCase{"\xc3\xa9t\xc3\xa9", false}));

class PasswordRule : public ::testing::TestWithParam<RuleCase> {};
TEST_P(PasswordRule, CountsCodePoints) {
  EXPECT_EQ(IsValidPassword(GetParam().text), GetParam().valid);
}
// 256 and 257 repetitions sit on either side of the upper bound, for ASCII, two-byte letters and
// invalid bytes alike. A carriage return passes where a line feed does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, PasswordRule,
    ::testing::Values(RuleCase{"", false}, RuleCase{"x", true}, RuleCase{Repeat("x", 256), true},
                      RuleCase{Repeat("x", 257), false},
                      RuleCase{Repeat("\xc3\xa9", 256), true},  // 512 bytes, 256 characters
                      RuleCase{Repeat("\xff", 256), true},      // invalid bytes count as one
                      RuleCase{Repeat("\xff", 257), false}, RuleCase{"a\nb", false},
                      RuleCase{"a\rb", true}, RuleCase{"\n", false}));

class MachineNameRule : public ::testing::TestWithParam<RuleCase> {};
TEST_P(MachineNameRule, AcceptsTheListedClasses) {
  EXPECT_EQ(IsValidMachineName(GetParam().text), GetParam().valid) << GetParam().text;
}
// The 45 and 46 repetitions test the bound in code points for one-byte and two-byte letters alike.
// "-ab" and "ab." fail because separators may not stand at an edge, and "a/b" fails because '/' is
// in neither class.
INSTANTIATE_TEST_SUITE_P(Cases, MachineNameRule,
                         ::testing::Values(RuleCase{"a", false}, RuleCase{"ab", true},
                                           RuleCase{"PC-01", true}, RuleCase{Repeat("x", 45), true},
                                           RuleCase{Repeat("x", 46), false},
                                           RuleCase{"my pc#1.lan_x", true}, RuleCase{"-ab", false},
                                           RuleCase{"ab.", false}, RuleCase{"PC-Zo\xc3\xab", true},
                                           RuleCase{"\xc3\x89t\xc3\xa9", true},  // Été
                                           RuleCase{"ab\xc5\x93", true},         // œ
                                           RuleCase{"ab\xc5\x92", false},        // Œ is not listed
                                           RuleCase{"\xc3\x9f\xc5\xb8", true},   // ßŸ
                                           RuleCase{"a\xffz", false}, RuleCase{"a/b", false},
                                           RuleCase{"ab\n", false},
                                           RuleCase{Repeat("\xc3\xa9", 45), true},
                                           RuleCase{Repeat("\xc3\xa9", 46), false}));

}  // namespace
}  // namespace elvano::registration
