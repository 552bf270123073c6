#include "json/key_fold.h"

#include <gtest/gtest.h>

#include <string>

namespace elvano::json {
namespace {

struct FoldCase {
  const char* name;
  std::string key;
  std::string field;  // an ASCII field name
  bool matches;
};

class KeyFoldTest : public ::testing::TestWithParam<FoldCase> {};

// Both forms of the rule agree: the key folded whole, and the key compared
// with a field name as it is read.
TEST_P(KeyFoldTest, MatchesTheFieldUnderSimpleCaseFolding) {
  const FoldCase& c = GetParam();
  EXPECT_EQ(KeyMatchesFolded(c.key, c.field), c.matches);
  std::string folded;
  std::string field;
  ASSERT_TRUE(FoldKey(c.field, field, c.field.size()));
  const bool folds = FoldKey(c.key, folded, c.field.size());
  EXPECT_EQ(folds && folded == field, c.matches);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyFoldTest,
    ::testing::Values(FoldCase{"Exact", "token", "token", true},
                      FoldCase{"UpperCase", "TOKEN", "token", true},
                      FoldCase{"FieldInMixedCase", "localdir", "LocalDir", true},
                      FoldCase{"KelvinSignIsK",
                               "to\xe2\x84\xaa"
                               "en",
                               "token", true},
                      FoldCase{"LongSIsS",
                               "idu\xc5\xbf"
                               "er",
                               "iduser", true},
                      // Other letters whose full folding reaches ASCII stay apart.
                      FoldCase{"CapitalIWithDotIsNoI",
                               "\xc4\xb0"
                               "duser",
                               "iduser", false},
                      FoldCase{"DotlessIIsNoI",
                               "\xc4\xb1"
                               "duser",
                               "iduser", false},
                      FoldCase{"FullWidthLetterIsNoLetter", "\xef\xbd\x94oken", "token", false},
                      // A byte outside valid UTF-8 matches nothing, not even its Latin-1 letter.
                      FoldCase{"InvalidByte", "tok\xc5n", "token", false},
                      FoldCase{"Prefix", "tok", "token", false},
                      FoldCase{"Longer", "tokens", "token", false},
                      FoldCase{"Empty", "", "token", false},
                      FoldCase{"NulInside", std::string("tok\0en", 6), "token", false},
                      FoldCase{"OtherPunctuationIsKept", "server_dir", "serverdir", false}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(FoldKey, StopsAtTheLimitWithoutGrowingBeyondIt) {
  std::string out;
  EXPECT_TRUE(FoldKey("ABC", out, 3));
  EXPECT_EQ(out, "abc");
  EXPECT_FALSE(FoldKey("ABCD", out, 3));
  EXPECT_LE(out.size(), 3u);
  // The limit counts folded bytes: a three-byte Kelvin sign is one of them.
  EXPECT_TRUE(
      FoldKey("\xe2\x84\xaa"
              "AB",
              out, 3));
  EXPECT_EQ(out, "kab");
}

TEST(FoldKey, KeepsNoTraceOfAnEarlierKey) {
  std::string out = "leftover";
  EXPECT_TRUE(FoldKey("", out, 8));
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace elvano::json
