/*
 * Checks the writer byte for byte: every escape case must come out the same from AppendString,
 * EscapedSize and WriteString, and the object and array tests check member order, nesting through
 * Raw and empty forms.
 */
#include "json/writer.h"

#include <gtest/gtest.h>

namespace elvano::json {
namespace {

struct EscapeCase {
  const char* name;
  std::string input;
  std::string expected;
};

class EscapeTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeTest, WritesTheExactBytes) {
  std::string out;
  AppendString(out, GetParam().input);
  EXPECT_EQ(out, GetParam().expected);
  // The size given ahead is the size written, so a form can be sized before it is made.
  EXPECT_EQ(EscapedSize(GetParam().input), GetParam().expected.size());
  // Written in place, into exactly that room, the bytes are the same.
  std::string room(GetParam().expected.size(), '\0');
  // WriteString into a buffer of exactly the expected size must return that buffer's end, matching
  // the size EscapedSize gave.
  EXPECT_EQ(WriteString(room.data(), GetParam().input), room.data() + room.size());
  EXPECT_EQ(room, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Strings, EscapeTest,
    ::testing::Values(EscapeCase{"plain", "abc", R"("abc")"},
                      EscapeCase{"quote_backslash", "a\"b\\c", R"("a\"b\\c")"},
                      EscapeCase{"short_escapes", "\n\r\t", R"("\n\r\t")"},
                      EscapeCase{"other_controls_lower_hex", std::string("\x00\x01\x1b\x1f\b\f", 6),
                                 R"("\u0000\u0001\u001b\u001f\u0008\u000c")"},
                      EscapeCase{"html_characters", "<a>&", R"("\u003ca\u003e\u0026")"},
                      EscapeCase{"line_and_paragraph_separators", "x\u2028y\u2029",
                                 R"("x\u2028y\u2029")"},
                      EscapeCase{"invalid_bytes_each_replaced",
                                 "a\xff\xfe"
                                 "b",
                                 R"("a\ufffd\ufffdb")"},
                      EscapeCase{"truncated_sequence", "\xc3", R"("\ufffd")"},
                      EscapeCase{"overlong_form", "\xc0\xaf", R"("\ufffd\ufffd")"},
                      EscapeCase{"encoded_surrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
                      EscapeCase{"non_ascii_and_del_copied", "Zo\xc3\xab\x7f\xf0\x9f\x98\x80",
                                 "\"Zo\xc3\xab\x7f\xf0\x9f\x98\x80\""},
                      EscapeCase{"slash_not_escaped", "a/b", R"("a/b")"}),
    [](const ::testing::TestParamInfo<EscapeCase>& param) {
      return std::string(param.param.name);
    });

TEST(ObjectWriterTest, KeepsMemberOrderAndWritesCompactly) {
  ObjectWriter inner;
  // 1099511627776 is 2 to the 40th, beyond 32 bits, so Uint must write every digit; -3 checks
  // Int's sign.
  inner.Int("n", -3).Uint("u", 1099511627776ULL).Bool("b", false);
  ObjectWriter outer;
  // The key "k<" is escaped like any string value, and Raw embeds the inner object without quotes.
  outer.Raw("inner", inner.Finish()).String("k<", "v").Bool("t", true);
  EXPECT_EQ(outer.Finish(),
            R"({"inner":{"n":-3,"u":1099511627776,"b":false},"k\u003c":"v","t":true})");
}

TEST(ObjectWriterTest, EmptyObjectAndArray) {
  // With no members, Finish wraps an empty body, giving just the brackets.
  EXPECT_EQ(ObjectWriter().Finish(), "{}");
  EXPECT_EQ(ArrayWriter().Finish(), "[]");
  EXPECT_EQ(ArrayWriter().String("a").Raw("{}").Finish(), R"(["a",{}])");
}

}  // namespace
}  // namespace elvano::json
