/*
 * Tests FlagSet against one option set shaped like the tool's. Parametrised tables of argument
 * lists check the parsed values, the exact error texts with their codes, and the recorded places
 * of the password. Separate tests cover TakeString, Names and IsBool, the help layout, ErrorReport
 * and the quoting helpers. Each test builds a fresh set, so no parse state carries over between
 * cases.
 */
#include "flags/flag_set.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace elvano::flags {
namespace {

// Mixes visible and hidden options, with and without shorthands; only "ctx" has a non-empty
// default. The definition order is what Names and FlagUsages are expected to follow.
FlagSet ToolOptions() {
  FlagSet options("prog");
  options.String("login", 'u', "", "Login");
  options.String("password", 's', "", "Password");
  options.String("conf", 'c', "", "Conf", /*hidden=*/true);
  options.Bool("target", 't', "Target", /*hidden=*/true);
  options.String("ctx", 0, "cli", "Context");
  options.Bool("yes", 'y', "Yes", /*hidden=*/true);
  options.Bool("json", 0, "Json", /*hidden=*/true);
  options.Bool("help", 'h', "Help");
  return options;
}

// Only login, yes, json and ctx are checked after a parse; the other options are not looked at.
struct ParseCase {
  const char* name;
  std::vector<std::string> args;
  std::string login;
  bool yes;
  bool json;
  std::string ctx;
};

class ParseValues : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseValues, SetsTheOptions) {
  const ParseCase& c = GetParam();
  FlagSet options = ToolOptions();
  // A failed parse stops the case and prints the parser's detail text.
  Status parsed = options.Parse(c.args);
  ASSERT_TRUE(parsed.ok()) << parsed.detail();
  EXPECT_EQ(options.GetString("login"), c.login);
  EXPECT_EQ(options.GetBool("yes"), c.yes);
  EXPECT_EQ(options.GetBool("json"), c.json);
  EXPECT_EQ(options.GetString("ctx"), c.ctx);
}

// In "value_beginning_with_dash", "--json" is consumed as the login, so json stays false. In
// "bool_never_takes_next_word", "false" is a plain word that is ignored. In
// "short_group_then_text", 'y' is set and 'u' takes "bob" from the same argument.
INSTANTIATE_TEST_SUITE_P(
    Forms, ParseValues,
    ::testing::Values(
        ParseCase{"long_next_argument", {"--login", "bob"}, "bob", false, false, "cli"},
        ParseCase{"long_equals", {"--login=bob"}, "bob", false, false, "cli"},
        ParseCase{"long_equals_empty", {"--login="}, "", false, false, "cli"},
        ParseCase{
            "value_beginning_with_dash", {"--login", "--json"}, "--json", false, false, "cli"},
        ParseCase{"short_next", {"-u", "bob"}, "bob", false, false, "cli"},
        ParseCase{"short_attached", {"-ubob"}, "bob", false, false, "cli"},
        ParseCase{"short_equals", {"-u=bob"}, "bob", false, false, "cli"},
        ParseCase{"short_group_then_text", {"-yubob"}, "bob", true, false, "cli"},
        ParseCase{"bool_never_takes_next_word", {"--json", "false"}, "", false, true, "cli"},
        ParseCase{"bool_equals_false", {"--json=true", "--json=False"}, "", false, false, "cli"},
        ParseCase{"bool_words", {"--yes=T", "--json=1"}, "", true, true, "cli"},
        ParseCase{"short_bool_equals", {"-y=f"}, "", false, false, "cli"},
        ParseCase{"later_occurrence_wins", {"-u", "a", "--login=b"}, "b", false, false, "cli"},
        ParseCase{"double_dash_ends_options", {"--", "--login", "x"}, "", false, false, "cli"},
        ParseCase{
            "plain_arguments_ignored", {"word", "-", "--ctx", "c", "other"}, "", false, false, "c"},
        ParseCase{"hidden_options_parse", {"-c", "f", "-t"}, "", false, false, "cli"}),
    [](const ::testing::TestParamInfo<ParseCase>& param) { return param.param.name; });

// `error` is the exact detail text, without the usage that ErrorReport would add.
struct ErrorCase {
  const char* name;
  std::vector<std::string> args;
  std::string error;
};

class ParseErrors : public ::testing::TestWithParam<ErrorCase> {};

// Checks both parts of the failure: the exact text, and a code from the parser's four constants.
TEST_P(ParseErrors, ReportsTheParserText) {
  FlagSet options = ToolOptions();
  Status parsed = options.Parse(GetParam().args);
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.detail(), GetParam().error);
  // The text is the detail; the code stays one of the parser's short codes.
  EXPECT_THAT(parsed.error(),
              ::testing::AnyOf(kBadSyntax, kUnknownFlag, kMissingValue, kInvalidValue));
}

// In "short_equals_empty_bool", "-y=" is too short for the '=' form, so 'y' is set and '=' is
// looked up as a letter. In "unknown_in_group", the text shows the group from the failing letter
// on, not the letters before it.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseErrors,
    ::testing::Values(
        ErrorCase{"three_dashes", {"---login"}, "bad flag syntax: ---login"},
        ErrorCase{"dashes_equals", {"--=x"}, "bad flag syntax: --=x"},
        ErrorCase{"unknown_long", {"--nope=3"}, "unknown flag: --nope"},
        ErrorCase{"unknown_short", {"-x"}, "unknown shorthand flag: 'x' in -x"},
        ErrorCase{"unknown_in_group", {"-yxz"}, "unknown shorthand flag: 'x' in -xz"},
        ErrorCase{"short_equals_empty_bool", {"-y="}, "unknown shorthand flag: '=' in -="},
        // A letter outside ASCII is quoted whole, whatever its length in bytes.
        ErrorCase{"unknown_two_byte_letter",
                  {"-\xc3\xa9"},
                  "unknown shorthand flag: '\xc3\xa9' in -\xc3\xa9"},
        ErrorCase{"unknown_two_byte_letter_in_group",
                  {"-y\xc3\xa9x"},
                  "unknown shorthand flag: '\xc3\xa9' in -\xc3\xa9x"},
        ErrorCase{"unknown_three_byte_letter",
                  {"-\xe6\x97\xa5"},
                  "unknown shorthand flag: '\xe6\x97\xa5' in -\xe6\x97\xa5"},
        ErrorCase{"unknown_four_byte_letter",
                  {"-\xf0\x9d\x84\x9e"},
                  "unknown shorthand flag: '\xf0\x9d\x84\x9e' in -\xf0\x9d\x84\x9e"},
        // A character that does not print as itself is escaped inside the quotes.
        ErrorCase{
            "unknown_c1_control", {"-\xc2\x9b"}, "unknown shorthand flag: '\\u009b' in -\\u009b"},
        // Bytes outside valid UTF-8 are shown escaped, one at a time.
        ErrorCase{"unknown_invalid_byte", {"-\xff"}, "unknown shorthand flag: '\\xff' in -\\xff"},
        ErrorCase{"unknown_cut_sequence", {"-\xc3x"}, "unknown shorthand flag: '\\xc3' in -\\xc3x"},
        ErrorCase{"unknown_latin1_letter", {"-\xe9"}, "unknown shorthand flag: '\\xe9' in -\\xe9"},
        // Control characters from the command line never reach the terminal raw.
        ErrorCase{"unknown_long_escaped", {"--\x1b[2Jevil=\x07"}, "unknown flag: --\\x1b[2Jevil"},
        ErrorCase{"bad_syntax_escaped", {"---\x1b]0;t\x07"}, "bad flag syntax: ---\\x1b]0;t\\x07"},
        ErrorCase{"unknown_short_group_escaped",
                  {"-yx\x1b[2J\xc3\xa9"},
                  "unknown shorthand flag: 'x' in -x\\x1b[2J\xc3\xa9"},
        ErrorCase{
            "unknown_control_shorthand", {"-\x1b"}, "unknown shorthand flag: '\\x1b' in -\\x1b"},
        ErrorCase{"missing_long_value", {"--login"}, "flag needs an argument: --login"},
        ErrorCase{"missing_short_value", {"-yu"}, "flag needs an argument: 'u' in -u"},
        ErrorCase{"bad_bool_long_short_named",
                  {"--yes=maybe"},
                  "invalid argument \"maybe\" for \"-y, --yes\" flag: strconv.ParseBool: "
                  "parsing \"maybe\": invalid syntax"},
        ErrorCase{"bad_bool_long_only",
                  {"--json="},
                  "invalid argument \"\" for \"--json\" flag: strconv.ParseBool: parsing \"\": "
                  "invalid syntax"},
        ErrorCase{"bad_bool_quoted_escapes",
                  {"-y=a\"b\n\xff"},
                  "invalid argument \"a\\\"b\\n\\xff\" for \"-y, --yes\" flag: "
                  "strconv.ParseBool: parsing \"a\\\"b\\n\\xff\": invalid syntax"}),
    [](const ::testing::TestParamInfo<ErrorCase>& param) { return param.param.name; });

// `password` lists the expected origins in recording order, replaced values included.
struct OriginCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<ValueOrigin> password;
};

class PasswordOrigins : public ::testing::TestWithParam<OriginCase> {};

// The parser names every place the password came from, so that the run can
// hide it in its own command line; each place ends with the value given there.
TEST_P(PasswordOrigins, NameEveryArgumentThatHeldIt) {
  const OriginCase& c = GetParam();
  FlagSet options = ToolOptions();
  ASSERT_TRUE(options.Parse(c.args).ok());
  // Compares the whole origins list, so a missing, extra or reordered entry fails.
  EXPECT_EQ(options.Origins("password"), c.password);
  // With no origins the password was never given, and there is no final value to check.
  if (!c.password.empty()) {
    const ValueOrigin& last = c.password.back();
    // The last origin, cut from its offset to the end of its argument, must equal the value kept.
    EXPECT_EQ(c.args[last.argument].substr(last.offset), options.GetString("password"));
  }
}

// In "replaced_value_too", "-sc" gives the password "c" at offset 2 rather than setting conf. In
// "taken_as_login", "-u" consumes "-spw" and "--login" consumes "--password=pw", so no origins are
// recorded. In "login_then_password", the second "-s" takes "pw" at index 3.
INSTANTIATE_TEST_SUITE_P(
    Forms, PasswordOrigins,
    ::testing::Values(OriginCase{"short_next", {"-u", "bob", "-s", "pw"}, {{3, 0}}},
                      OriginCase{"short_attached", {"-spw"}, {{0, 2}}},
                      OriginCase{"short_equals", {"-s=pw"}, {{0, 3}}},
                      OriginCase{"long_next", {"--password", "pw"}, {{1, 0}}},
                      OriginCase{"long_equals", {"x", "--password=pw"}, {{1, 11}}},
                      OriginCase{"long_equals_empty", {"--password="}, {{0, 11}}},
                      OriginCase{"group_attached", {"-yspw"}, {{0, 3}}},
                      OriginCase{"group_next", {"-ys", "pw"}, {{1, 0}}},
                      OriginCase{"group_equals", {"-ys=pw"}, {{0, 4}}},
                      OriginCase{"value_beginning_with_dash", {"-s", "--json"}, {{1, 0}}},
                      OriginCase{"replaced_value_too",
                                 {"-s", "a", "--password=b", "-sc"},
                                 {{1, 0}, {2, 11}, {3, 2}}},
                      OriginCase{"taken_as_login", {"-u", "-spw", "--login", "--password=pw"}, {}},
                      OriginCase{"login_then_password", {"-u", "-s", "-s", "pw"}, {{3, 0}}},
                      OriginCase{"after_double_dash", {"--", "-spw"}, {}}),
    [](const ::testing::TestParamInfo<OriginCase>& param) { return param.param.name; });

TEST(TakeString, MovesTheValueOutAndLeavesNothing) {
  FlagSet options = ToolOptions();
  const std::string password(40, 'p');  // longer than any string kept inline
  ASSERT_TRUE(options.Parse({"-s", password}).ok());
  // The pointer is taken before the move, so that the move can be shown not to copy the bytes.
  const char* held = options.GetString("password").data();
  const platform::Secret taken = options.TakeString("password");
  EXPECT_EQ(taken, password);
  EXPECT_EQ(taken.view().data(), held);  // moved, not copied
  EXPECT_EQ(options.GetString("password"), "");
  // The empty pattern accepts any output; only the death of the process is checked.
  EXPECT_DEATH((void)options.TakeString("bogus"), "");
}

TEST(Names, ListsEveryOptionInDefinitionOrderWithItsKind) {
  const FlagSet options = ToolOptions();
  const std::vector<std::string> names = options.Names();
  EXPECT_EQ(names, (std::vector<std::string>{"login", "password", "conf", "target", "ctx", "yes",
                                             "json", "help"}));
  std::vector<std::string> switches;
  for (const std::string& name : names) {
    if (options.IsBool(name)) switches.push_back(name);
  }
  // IsBool reports the kind from the definition, so the hidden switches are listed too.
  EXPECT_EQ(switches, (std::vector<std::string>{"target", "yes", "json", "help"}));
  EXPECT_DEATH((void)options.IsBool("bogus"), "");
}

TEST(FlagUsages, ListsVisibleOptionsInDefinitionOrderAtOneColumn) {
  // The hidden options are absent. The password line sets column 26. "ctx" has no shorthand, so it
  // gets six leading spaces. "help" is a switch, so it has neither " string" nor a default.
  EXPECT_EQ(ToolOptions().FlagUsages(),
            "  -u, --login string      Login\n"
            "  -s, --password string   Password\n"
            "      --ctx string        Context (default \"cli\")\n"
            "  -h, --help              Help\n");
}

TEST(FlagUsages, ContinuesAMultiLineDescriptionAtTheColumn) {
  FlagSet options("prog");
  options.Bool("v", 'v', "one\ntwo");
  // "  -v, --v" is 9 wide, so the column is 12 and the second line is indented 12 spaces.
  EXPECT_EQ(options.FlagUsages(), "  -v, --v   one\n            two\n");
}

TEST(ErrorReport, RepeatsTheErrorAroundTheUsage) {
  // Compared with a second fresh set's usage, so only the framing around the help list is under
  // test.
  EXPECT_EQ(ToolOptions().ErrorReport("boom"),
            "boom\nUsage of prog:\n" + ToolOptions().FlagUsages() + "boom\n");
}

TEST(Quote, EscapesLikeTheParserTexts) {
  EXPECT_EQ(QuoteString("tab\there"), "\"tab\\there\"");
  // Both bytes are below 0x80 and not printable, so each gets a two-digit escape.
  EXPECT_EQ(QuoteString("\x01\x7f"), "\"\\x01\\x7f\"");
  // The first character is rejected by isPrintable and escaped with four digits, while the second
  // prints raw.
  EXPECT_EQ(QuoteString("\xc2\xa0\xc3\xa9"), "\"\\u00a0\xc3\xa9\"");
  EXPECT_EQ(QuoteChar("'"), "'\\''");
  // Only the first character is taken; "rest" is dropped.
  EXPECT_EQ(QuoteChar("\xc2\x85rest"), "'\\u0085'");
  // A lone byte that is not valid UTF-8 is shown as "\x85", unlike the decoded character in the
  // line above.
  EXPECT_EQ(QuoteChar("\x85"), "'\\x85'");
  EXPECT_EQ(QuoteChar("\xc3\xa9t\xc3\xa9"), "'\xc3\xa9'");
}

}  // namespace
}  // namespace elvano::flags
