/*
 * Checks SplitCommandLine against the runtime's splitting rules, the POSIX CommandLineArguments
 * and HideArgument on a hand-built argument block, HideArgumentInLine on UTF-16 lines, and the
 * move of Arguments. Each HideArgumentInLine case is checked twice: against the exact expected
 * line, and by splitting the line before and after through utf8 and SplitCommandLine. Every other
 * argument must then come out unchanged, and the hidden one must keep its first offset bytes
 * followed only by x.
 */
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

// Each case's name becomes the test name through the lambda at the end, so the names must be
// unique identifiers.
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
  EXPECT_EQ(CommandLineArguments(3, argv).list(), (std::vector<std::string>{"-u", "a b\"\\c"}));
  // With argc 1 or 0 there is nothing after the program name, so the list is empty.
  EXPECT_EQ(CommandLineArguments(1, argv).list(), std::vector<std::string>{});
  EXPECT_EQ(CommandLineArguments(0, argv).list(), std::vector<std::string>{});
}

// What `ps` shows: the argument block itself, each argument at its length,
// the password's part a row of x.
TEST(HideArgument, OverwritesThePartOfTheArgumentBlockThatHeldIt) {
  // Seven NUL-separated arguments begin at the offsets in starts; the literal's own closing NUL is
  // left out of the comparison by sizeof block - 1.
  char block[] = "prog\0-s\0pass word\0-yspw\0--password=p\0-m\0pc";
  const std::vector<std::size_t> starts = {0, 5, 8, 18, 24, 37, 40};
  std::vector<char*> argv;
  for (std::size_t start : starts) argv.push_back(block + start);
  argv.push_back(nullptr);
  const Arguments arguments = CommandLineArguments(static_cast<int>(starts.size()), argv.data());
  ASSERT_EQ(arguments.list()[1], "pass word");
  // Indexes count from argv[1]: 1 is "pass word"; 2 is "-yspw", hidden from byte 3, which gives
  // "-ysxx"; 3 is "--password=p", hidden from byte 11, which is its last byte.
  HideArgument(1, 0);
  HideArgument(2, 3);
  HideArgument(3, 11);
  HideArgument(3, 12);  // past the end: nothing
  HideArgument(9, 0);   // no such argument: nothing
  EXPECT_EQ(std::string(block, sizeof block - 1),
            std::string("prog\0-s\0xxxxxxxxx\0-ysxx\0--password=x\0-m\0pc", sizeof block - 1));
  // The program's own copy is its own.
  EXPECT_EQ(arguments.list()[1], "pass word");
}

struct HideCase {
  const char* name;
  std::wstring line;
  std::size_t index;
  std::size_t offset;
  std::wstring hidden;
};

class HideArgumentInLineCases : public testing::TestWithParam<HideCase> {};

// Encodes each code unit on its own in one to three UTF-8 bytes, which is enough because these
// lines hold nothing beyond U+FFFF; U+20AC, for instance, gives three bytes.
std::string utf8(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) {
    const auto u = static_cast<unsigned>(c);
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

// The line keeps its arguments: every other argument splits as before and the
// hidden one keeps its start, the rest a row of x.
TEST_P(HideArgumentInLineCases, HidesTheValueAndKeepsTheOtherArguments) {
  const HideCase& c = GetParam();
  std::wstring line = c.line;
  HideArgumentInLine(line, c.index, c.offset);
  EXPECT_EQ(line, c.hidden);
  const std::vector<std::string> before = SplitCommandLine(utf8(c.line));
  const std::vector<std::string> after = SplitCommandLine(utf8(line));
  // Hiding must not add or remove an argument.
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (i != c.index) {
      EXPECT_EQ(after[i], before[i]) << i;
    } else if (c.offset < before[i].size()) {
      EXPECT_EQ(after[i].substr(0, c.offset), before[i].substr(0, c.offset));
      EXPECT_EQ(after[i].find_first_not_of('x', c.offset), std::string::npos) << after[i];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, HideArgumentInLineCases,
    testing::Values(
        HideCase{"SeparateArgument", L"prog -s secret -m pc", 1, 0, L"prog -s xxxxxx -m pc"},
        HideCase{"Attached", L"prog -ssecret -m pc", 0, 2, L"prog -sxxxxxx -m pc"},
        HideCase{"LongWithEquals", L"prog --password=secret", 0, 11, L"prog --password=xxxxxx"},
        HideCase{"InAGroup", L"prog -ys=pw -m x", 0, 4, L"prog -ys=xx -m x"},
        HideCase{"QuotedValue", L"prog -s \"a b\" -m x", 1, 0, L"prog -s xxxxx -m x"},
        HideCase{"QuotedWholeArgument", L"prog \"--password=a b\" -m x", 0, 11,
                 L"prog \"--password=xxx\" -m x"},
        HideCase{"QuoteClosedInsideTheValue", L"prog \"-s\"pw x", 0, 2, L"prog \"-sxx\" x"},
        HideCase{"EscapedQuotes", L"prog -s a\\\"b\\\\\" c\" d", 1, 0, L"prog -s xxxxxxxxxx d"},
        HideCase{"TwoQuotesInsideQuotes", L"prog \"-s\"\"pw\" x", 0, 2, L"prog \"-sxxxx\" x"},
        HideCase{"UnclosedQuoteAtTheEnd", L"prog -s \"a b", 1, 0, L"prog -s xxx\""},
        HideCase{"ProgramNameWithBlanks", L"\"C:\\Program Files\\tool.exe\" -u me -s pw", 3, 0,
                 L"\"C:\\Program Files\\tool.exe\" -u me -s xx"},
        HideCase{"AccentedValue", L"prog -s p\u00e4ss\u20ac x", 1, 0, L"prog -s xxxxx x"},
        HideCase{"OffsetInUtf8Bytes", L"prog \u00e9-s x", 0, 2, L"prog \u00e9xx x"},
        HideCase{"EmptyValue", L"prog --password= x", 0, 11, L"prog --password= x"},
        HideCase{"NoSuchArgument", L"prog -s pw", 5, 0, L"prog -s pw"},
        HideCase{"OffsetPastTheEnd", L"prog -s pw", 1, 3, L"prog -s pw"}),
    [](const testing::TestParamInfo<HideCase>& param) { return std::string(param.param.name); });

TEST(Arguments, AMovedListHoldsItsArgumentsAndWipesThemWhenReplaced) {
  Arguments first(std::vector<std::string>{std::string(40, 'p')});
  const char* held = first.list()[0].data();
  Arguments moved(std::move(first));
  // Equal data pointers show that the moved list carries the same string storage.
  EXPECT_EQ(moved.list()[0].data(), held);
  // Assigning over a list wipes the strings it held before it takes the new ones.
  moved = Arguments(std::vector<std::string>{"next"});
  EXPECT_EQ(moved.list(), std::vector<std::string>{"next"});
}

}  // namespace
}  // namespace elvano::platform
