#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace elvano::platform {
namespace {

struct SplitCase {
  const char* name;
  std::string line;
  std::vector<std::string> expected;  // without the program name
};

class SplitCommandLineCases : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineCases, GivesTheArgumentsTheRuntimeGives) {
  EXPECT_EQ(SplitCommandLine(GetParam().line), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, SplitCommandLineCases,
    testing::Values(
        SplitCase{"EmptyLine", "", {}}, SplitCase{"ProgramNameOnly", "prog.exe", {}},
        SplitCase{"ProgramNameAndBlanks", "prog.exe \t ", {}},
        SplitCase{"SpacesAndTabsSeparate", "prog a  b\t\tc ", {"a", "b", "c"}},
        SplitCase{"LineFeedIsNoSeparator", "prog a\nb", {"a\nb"}},
        SplitCase{"QuotedPartKeepsBlanks", R"(prog "a b" c)", {"a b", "c"}},
        SplitCase{"QuotesInsideAnArgument", R"(prog a"b c"d e)", {"ab cd", "e"}},
        SplitCase{"EmptyArguments", R"(prog "" a "")", {"", "a", ""}},
        SplitCase{"EmptyQuotesJoinNothing", R"(prog a""b)", {"ab"}},
        SplitCase{"UnclosedQuoteRunsToTheEnd", R"(prog "a b  )", {"a b  "}},
        SplitCase{"EscapedQuote", R"(prog \"a\" b)", {R"("a")", "b"}},
        SplitCase{"EscapedQuoteInsideQuotes", R"(prog "a \"b\" c")", {R"(a "b" c)"}},
        SplitCase{
            "TwoQuotesInsideQuotesGiveOneAndStayQuoted", R"(prog "a""b c" d)", {R"(a"b c)", "d"}},
        SplitCase{"BackslashesAloneArePlain",
                  R"(prog C:\dir\file.json \\server\share)",
                  {R"(C:\dir\file.json)", R"(\\server\share)"}},
        SplitCase{"TrailingBackslashesArePlain", R"(prog a\\ b\)", {R"(a\\)", R"(b\)"}},
        SplitCase{
            "EvenBackslashesBeforeQuoteHalveAndQuote", R"(prog a\\\\"b c" d)", {R"(a\\b c)", "d"}},
        SplitCase{"OddBackslashesBeforeQuoteHalveAndEscape", R"(prog a\\\"b c)", {R"(a\"b)", "c"}},
        SplitCase{
            "QuotedFolderEndingWithBackslash", R"(prog "C:\My Data\\" x)", {R"(C:\My Data\)", "x"}},
        SplitCase{
            "QuotedFolderWithUnescapedEndQuote", R"(prog "C:\My Data\" x)", {R"(C:\My Data" x)"}},
        SplitCase{
            "QuotedProgramNameWithBlanks", R"("C:\Program Files\Elvano\tool.exe" -h)", {"-h"}},
        SplitCase{"ProgramNameTakesNoBackslashEscape", R"("C:\dir\"x.exe a)", {"a"}},
        SplitCase{"ProgramNameQuotesOnlyGroup", R"(a"b c"d e)", {"e"}},
        SplitCase{"ProgramNameGluedToAQuotedPart", R"("prog"a b)", {"b"}},
        SplitCase{"LeadingBlankLeavesAnEmptyProgramName", " a b", {"a", "b"}},
        SplitCase{"AccentedTextUnchanged",
                  "prog -m Soci\xc3\xa9t\xc3\xa9-Zo\xc3\xab \"sauvegarde-\xc3\xa9t\xc3\xa9.json\"",
                  {"-m", "Soci\xc3\xa9t\xc3\xa9-Zo\xc3\xab", "sauvegarde-\xc3\xa9t\xc3\xa9.json"}},
        SplitCase{"OptionWithEqualsAndQuotedValue",
                  R"(prog --ctx="mon contexte" -s"p w")",
                  {"--ctx=mon contexte", "-sp w"}}),
    [](const testing::TestParamInfo<SplitCase>& param) { return std::string(param.param.name); });

TEST(CommandLineArguments, PosixTakesArgvAfterTheProgramName) {
  char program[] = "elvano-registration";
  char login[] = "-u";
  char value[] = "a b\"\\c";
  char* argv[] = {program, login, value, nullptr};
  EXPECT_EQ(CommandLineArguments(3, argv), (std::vector<std::string>{"-u", "a b\"\\c"}));
  EXPECT_EQ(CommandLineArguments(1, argv), std::vector<std::string>{});
  EXPECT_EQ(CommandLineArguments(0, argv), std::vector<std::string>{});
}

}  // namespace
}  // namespace elvano::platform
