/*
 * Table-driven tests of ParseCsv. One parameterized suite compares the records parsed from each
 * input. Another checks that bad inputs fail with a detail containing an expected phrase. Each
 * case carries its own name, and the name-generator lambdas turn it into the test name.
 */
#include "sysinfo/csv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace elvano::sysinfo {
namespace {

struct ParsedCase {
  const char* name;
  std::string input;
  std::vector<CsvRecord> records;
};

class CsvParsed : public ::testing::TestWithParam<ParsedCase> {};

TEST_P(CsvParsed, GivesTheRecords) {
  const auto result = ParseCsv(GetParam().input);
  // ASSERT stops the test before value() is read on a failure, and it prints the parser's detail.
  ASSERT_TRUE(result.ok()) << result.detail();
  EXPECT_EQ(result.value(), GetParam().records);
}

// The cases cover empty lines in any position, line ends and doubled quotes inside quoted fields,
// spaces that are kept, empty and trailing-comma fields, a final lone CR taken as a line end, a CR
// mid-text kept as data, and bytes that are not UTF-8, which pass through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, CsvParsed,
    ::testing::Values(
        ParsedCase{"Empty", "", {}}, ParsedCase{"OnlyLineEnds", "\r\n\n\r\n", {}},
        ParsedCase{"Unquoted", "a,b,c", {{"a", "b", "c"}}},
        ParsedCase{"Quoted", R"("a","b c","")", {{"a", "b c", ""}}},
        ParsedCase{"CommaInQuotes",
                   R"("1 Processor(s) Installed.,[01]: x86",y)",
                   {{"1 Processor(s) Installed.,[01]: x86", "y"}}},
        ParsedCase{"DoubledQuote", R"("say ""hi""",x)", {{"say \"hi\"", "x"}}},
        ParsedCase{"OnlyADoubledQuote", R"("""")", {{"\""}}},
        ParsedCase{"CrLfRecords", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
        ParsedCase{"LfRecords", "a,b\nc,d", {{"a", "b"}, {"c", "d"}}},
        ParsedCase{"LeadingAndInnerEmptyLines",
                   "\r\n\"a\",\"b\"\r\n\r\n\nc,d\r\n",
                   {{"a", "b"}, {"c", "d"}}},
        ParsedCase{
            "LineEndsInsideQuotes", "\"x\r\ny\",\"p\nq\"\nr,s", {{"x\r\ny", "p\nq"}, {"r", "s"}}},
        ParsedCase{"SpacesKept", " a , b ,\" c \"", {{" a ", " b ", " c "}}},
        ParsedCase{"EmptyFields", ",,\n,,", {{"", "", ""}, {"", "", ""}}},
        ParsedCase{"TrailingComma", "a,\nb,", {{"a", ""}, {"b", ""}}},
        ParsedCase{"CrAtTheEnd", "a,\"b\"\r", {{"a", "b"}}},
        ParsedCase{"LoneCrIsData", "a\rb,c", {{"a\rb", "c"}}},
        ParsedCase{"BytesAsTheyCome", "\"x\x82\xff\",\"\xc3\xa9\"", {{"x\x82\xff", "\xc3\xa9"}}}),
    [](const ::testing::TestParamInfo<ParsedCase>& param) { return param.param.name; });

struct ErrorCase {
  const char* name;
  std::string input;
  std::string error;  // a part of the error text
};

class CsvRejected : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(CsvRejected, FailsWithTheLine) {
  const auto result = ParseCsv(GetParam().input);
  ASSERT_FALSE(result.ok());
  // This matches a substring, so each case pins only the phrase and line number that matter.
  EXPECT_NE(result.detail().find(GetParam().error), std::string::npos) << result.detail();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CsvRejected,
    ::testing::Values(
        ErrorCase{"BareQuote", "a,b\"c", "bare quote in an unquoted field on line 1"},
        ErrorCase{"BareQuoteAfterSpace", "a, \"b\"", "bare quote"},
        ErrorCase{"TextAfterClosingQuote", "a,b\n\"x\"y,z", "after a closing quote on line 2"},
        ErrorCase{"Unterminated", "a,b\n\"x,y\n", "opened on line 2 is not closed"},
        ErrorCase{"FewerFields", "a,b,c\r\nd,e\r\n", "line 2 has 2 fields instead of 3"},
        ErrorCase{"MoreFields", "a\n\nb,c", "line 3 has 2 fields instead of 1"},
        // Line numbers count the line ends inside quoted fields.
        ErrorCase{"LineCountedInsideQuotes", "\"a\nb\",c\nd", "line 3 has 1 fields"}),
    [](const ::testing::TestParamInfo<ErrorCase>& param) { return param.param.name; });

}  // namespace
}  // namespace elvano::sysinfo
