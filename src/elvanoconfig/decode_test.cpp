/*
 * Tests DecodeConfig and DecodeConfigInPlace through parameterized tables. Accepted documents are
 * each paired with a check on the filled record. Refused documents must give "JSON_PARSE_ERROR".
 * Memory shapes are decoded three times against the bound. The accepted and refused suites share
 * one test body each, so a new case is one more entry in a Values list; its name becomes the gtest
 * name. The standalone tests pin down the order of failures: a wrong type keeps what was decoded,
 * while a syntax error or a refusal at the bound stores nothing.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "elvanoconfig/config.h"

namespace elvano::elvanoconfig {
namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// One accepted document. The test body feeds `json` to DecodeConfig on a default record and runs
// `check` only when decoding returned ok; `check` sees the record by const reference.
struct DecodeCase {
  const char* name;
  std::string json;
  std::function<void(const ElvanosafeConfig&)> check;
};

// gtest names each instantiated case by this string, so names must be unique within an
// instantiation and made only of letters, digits and underscores, or registration fails.
std::string caseName(const testing::TestParamInfo<DecodeCase>& param) { return param.param.name; }

class DecodeAccepted : public testing::TestWithParam<DecodeCase> {};

// Each case starts from a default-constructed record, so a field the document never fills keeps
// its default; checks such as `Period == ""` rely on that.
TEST_P(DecodeAccepted, FillsTheRecord) {
  ElvanosafeConfig config;
  const Status status = DecodeConfig(GetParam().json, config);
  // ASSERT, not EXPECT: when decoding fails, the check is not run, and the failure shows
  // status.detail().
  ASSERT_TRUE(status.ok()) << status.detail();
  GetParam().check(config);
}

// Members are matched exactly or under simple case folding.
INSTANTIATE_TEST_SUITE_P(
    KeyMatching, DecodeAccepted,
    testing::Values(
        DecodeCase{"Exact", R"({"Period":"D"})",
                   [](const ElvanosafeConfig& c) { EXPECT_EQ(c.Period, "D"); }},
        DecodeCase{"LowerCase", R"({"period":"D"})",
                   [](const ElvanosafeConfig& c) { EXPECT_EQ(c.Period, "D"); }},
        DecodeCase{"UpperCase", R"({"PERIOD":"D"})",
                   [](const ElvanosafeConfig& c) { EXPECT_EQ(c.Period, "D"); }},
        DecodeCase{"MixedCase", R"({"pErIoD":"D"})",
                   [](const ElvanosafeConfig& c) { EXPECT_EQ(c.Period, "D"); }},
        DecodeCase{"EscapedKey", R"({"\u0050eriod":"D"})",
                   [](const ElvanosafeConfig& c) { EXPECT_EQ(c.Period, "D"); }},
        DecodeCase{"BackupAnyCase", R"({"BACKUP":[{"LocalDir":"a"}]})",
                   [](const ElvanosafeConfig& c) { ASSERT_EQ(c.Jobs.size(), 1u); }},
        DecodeCase{"KelvinSignAsK", "{\"bac\xE2\x84\xAAup\":[{}],\"EXECPERIOD\":{}}",
                   [](const ElvanosafeConfig& c) { EXPECT_EQ(c.Jobs.size(), 1u); }},
        DecodeCase{"KelvinSignEscaped", R"({"bac\u212Aup":[{},{}]})",
                   [](const ElvanosafeConfig& c) { EXPECT_EQ(c.Jobs.size(), 2u); }},
        DecodeCase{"LongSAsS",
                   "{\"backup\":[{\"\xC5\xBF\x65rverPort\":7,\"di\\u017fableV\xC5\xBF\\u017F\":"
                   "true}],\"IncrementalSave\":\"1Y1M1D\"}",
                   [](const ElvanosafeConfig& c) {
                     // ASSERT rather than EXPECT: with no job, Jobs[0] below would index an empty
                     // deque.
                     ASSERT_EQ(c.Jobs.size(), 1u);
                     EXPECT_EQ(c.Jobs[0].ServerPort, 7);
                     EXPECT_TRUE(c.Jobs[0].DisableVSS);
                   }},
        DecodeCase{"JobsMatchesNothing", R"({"Jobs":[{"LocalDir":"a"}],"jobs":5})",
                   [](const ElvanosafeConfig& c) { EXPECT_TRUE(c.Jobs.empty()); }},
        // Capital I with dot folds to nothing in ASCII; the dotless i is no i.
        DecodeCase{"OtherLettersDoNotFold",
                   "{\"Per\xC4\xB1od\":\"x\",\"Per\xC4\xB0od\":\"y\",\"Perio\\ud800d\":\"z\"}",
                   [](const ElvanosafeConfig& c) { EXPECT_EQ(c.Period, ""); }},
        DecodeCase{
            "NestedKeysFold",
            R"({"execperiod":{"START":{"month":3,"DAY":4,"Hour":5,"mInUtE":6},"end":{"Month":7}}})",
            [](const ElvanosafeConfig& c) {
              // Folding holds at every record level, not only at the top. End.Month being 7 while
              // Start.Month is 3 shows that Start and End are separate targets.
              EXPECT_EQ(c.ExecPeriod.Start.Month, 3);
              EXPECT_EQ(c.ExecPeriod.Start.Day, 4);
              EXPECT_EQ(c.ExecPeriod.Start.Hour, 5);
              EXPECT_EQ(c.ExecPeriod.Start.Minute, 6);
              EXPECT_EQ(c.ExecPeriod.End.Month, 7);
            }}),
    caseName);

// A key named more than once is decoded each time, in order.
INSTANTIATE_TEST_SUITE_P(
    RepeatedKeys, DecodeAccepted,
    testing::Values(
        DecodeCase{"LastTextWins", R"({"Period":"D","period":"W","PERIOD":"M"})",
                   [](const ElvanosafeConfig& c) { EXPECT_EQ(c.Period, "M"); }},
        DecodeCase{"LastBoolWins", R"({"SendPeriodicReport":true,"SendPeriodicReport":false})",
                   [](const ElvanosafeConfig& c) { EXPECT_FALSE(c.SendPeriodicReport); }},
        DecodeCase{"NestedObjectsMerge",
                   R"({"ExecPeriod":{"Start":{"Month":1,"Day":2},"End":{"Hour":9}},
                       "ExecPeriod":{"Start":{"Day":5}},
                       "execPeriod":{"End":{"Minute":8}}})",
                   [](const ElvanosafeConfig& c) {
                     // A repeated record key reopens the same record instead of resetting it.
                     // Month 1 from the first ExecPeriod survives, Day 2 is overwritten by 5, and
                     // Hour 9 and Minute 8 come from different occurrences of the key.
                     EXPECT_EQ(c.ExecPeriod.Start.Month, 1);
                     EXPECT_EQ(c.ExecPeriod.Start.Day, 5);
                     EXPECT_EQ(c.ExecPeriod.End.Hour, 9);
                     EXPECT_EQ(c.ExecPeriod.End.Minute, 8);
                   }},
        DecodeCase{"LaterListReplacesEarlier",
                   R"({"backup":[{"LocalDir":"a","ServerPort":1},{"LocalDir":"b"}],
                       "backup":[{"LocalDir":"c"}]})",
                   [](const ElvanosafeConfig& c) {
                     // StartArray clears the job list, so the second "backup" leaves one job. Its
                     // ServerPort of 0 shows that the first job's port 1 does not carry over.
                     ASSERT_EQ(c.Jobs.size(), 1u);
                     EXPECT_EQ(c.Jobs[0].LocalDir, "c");
                     EXPECT_EQ(c.Jobs[0].ServerPort, 0);
                   }},
        DecodeCase{"RepeatedInsideAJob",
                   R"({"backup":[{"ServerPort":1,"ExcludeRegexp":["a","b"],"serverport":2,
                                  "excludeRegexp":["c"]}]})",
                   [](const ElvanosafeConfig& c) {
                     // Inside a job the same rules hold: port 2 replaces 1, and the second list is
                     // cleared before "c" is added, so "a" and "b" are gone.
                     ASSERT_EQ(c.Jobs.size(), 1u);
                     EXPECT_EQ(c.Jobs[0].ServerPort, 2);
                     EXPECT_EQ(c.Jobs[0].ExcludeRegexp, std::vector<std::string>{"c"});
                   }}),
    caseName);

// null leaves fields as they are and empties lists.
INSTANTIATE_TEST_SUITE_P(
    Null, DecodeAccepted,
    testing::Values(
        DecodeCase{"LeavesText", R"({"Period":"D","Period":null})",
                   [](const ElvanosafeConfig& c) { EXPECT_EQ(c.Period, "D"); }},
        DecodeCase{"LeavesBoolAndRecord",
                   R"({"SendPeriodicReport":true,"SendPeriodicReport":null,
                       "ExecPeriod":{"Start":{"Month":4}},"ExecPeriod":null,
                       "ExecPeriod":{"Start":null,"End":{"Day":null}}})",
                   [](const ElvanosafeConfig& c) {
                     // A null record is skipped like a null scalar. "ExecPeriod":null keeps
                     // Start.Month at 4, and "Start":null keeps it again; "Day":null leaves
                     // End.Day at its default 0.
                     EXPECT_TRUE(c.SendPeriodicReport);
                     EXPECT_EQ(c.ExecPeriod.Start.Month, 4);
                     EXPECT_EQ(c.ExecPeriod.End.Day, 0);
                   }},
        DecodeCase{"LeavesInteger", R"({"backup":[{"ServerPort":22,"ServerPort":null}]})",
                   [](const ElvanosafeConfig& c) { EXPECT_EQ(c.Jobs.at(0).ServerPort, 22); }},
        DecodeCase{"EmptiesJobList", R"({"backup":[{"LocalDir":"a"}],"backup":null})",
                   [](const ElvanosafeConfig& c) { EXPECT_TRUE(c.Jobs.empty()); }},
        DecodeCase{
            "EmptiesTextList", R"({"backup":[{"ExcludeRegexp":["a"],"ExcludeRegexp":null}]})",
            [](const ElvanosafeConfig& c) { EXPECT_TRUE(c.Jobs.at(0).ExcludeRegexp.empty()); }},
        DecodeCase{"ElementsStayEmpty", R"({"backup":[null,{"ExcludeRegexp":[null,"x"]}]})",
                   [](const ElvanosafeConfig& c) {
                     // A null list element still adds one default element: a job with an empty
                     // LocalDir, or an empty text. The list length therefore counts the nulls.
                     ASSERT_EQ(c.Jobs.size(), 2u);
                     EXPECT_EQ(c.Jobs[0].LocalDir, "");
                     EXPECT_EQ(c.Jobs[1].ExcludeRegexp, (std::vector<std::string>{"", "x"}));
                   }}),
    caseName);

// Strings: escapes decoded, invalid UTF-8 and unpaired surrogates as U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Strings, DecodeAccepted,
    testing::Values(
        DecodeCase{"Escapes", R"({"Period":"a\"b\\c\/d\b\f\n\r\t\u00e9\u0000"})",
                   [](const ElvanosafeConfig& c) {
                     EXPECT_EQ(c.Period, std::string("a\"b\\c/d\b\f\n\r\t\xC3\xA9\0", 15));
                   }},
        DecodeCase{"SurrogatePair", R"({"Period":"\ud83d\ude00"})",
                   [](const ElvanosafeConfig& c) { EXPECT_EQ(c.Period, "\xF0\x9F\x98\x80"); }},
        DecodeCase{"LoneHighSurrogate", R"({"Period":"a\ud83db"})",
                   [](const ElvanosafeConfig& c) {
                     // Only the unpaired escape is replaced, by the three-byte kReplacement; the
                     // letters on either side are kept.
                     EXPECT_EQ(c.Period, std::string("a") + kReplacement + "b");
                   }},
        DecodeCase{"LoneHighSurrogateAtEnd", R"({"Period":"\uD83D"})",
                   [](const ElvanosafeConfig& c) { EXPECT_EQ(c.Period, kReplacement); }},
        DecodeCase{"LoneLowSurrogate", R"({"Period":"\ude00"})",
                   [](const ElvanosafeConfig& c) { EXPECT_EQ(c.Period, kReplacement); }},
        DecodeCase{"HighThenOrdinaryEscape", R"({"Period":"\ud83d\u0041"})",
                   [](const ElvanosafeConfig& c) {
                     // A high surrogate followed by an escape that is no low surrogate is replaced
                     // alone; the following "A" is decoded normally.
                     EXPECT_EQ(c.Period, std::string(kReplacement) + "A");
                   }},
        DecodeCase{"TwoHighsThenLow", R"({"Period":"\ud83d\ud83d\ude00"})",
                   [](const ElvanosafeConfig& c) {
                     // The first high surrogate has no partner and is replaced; the second pairs
                     // with the low one and gives a four-byte character.
                     EXPECT_EQ(c.Period, std::string(kReplacement) + "\xF0\x9F\x98\x80");
                   }},
        DecodeCase{"LowThenHigh", R"({"Period":"\udc00\ud800"})",
                   [](const ElvanosafeConfig& c) {
                     // A low surrogate never pairs with a high one after it, so each is replaced
                     // separately.
                     EXPECT_EQ(c.Period, std::string(kReplacement) + kReplacement);
                   }},
        DecodeCase{"EscapedBackslashBeforeU", R"({"Period":"\\ud83d"})",
                   [](const ElvanosafeConfig& c) { EXPECT_EQ(c.Period, "\\ud83d"); }},
        DecodeCase{"SurrogateInListEntry", R"({"backup":[{"ExcludeRegexp":["\udfff"]}]})",
                   [](const ElvanosafeConfig& c) {
                     // Replacement applies to list entries as well as to text fields.
                     EXPECT_EQ(c.Jobs.at(0).ExcludeRegexp.at(0), kReplacement);
                   }},
        DecodeCase{"InvalidBytes",
                   "{\"Period\":\"a\xFF"
                   "b\xE2\x82\"}",
                   [](const ElvanosafeConfig& c) {
                     // As the expectation shows, each byte outside valid UTF-8 becomes one
                     // kReplacement, including each byte of the unfinished sequence at the end.
                     EXPECT_EQ(c.Period,
                               std::string("a") + kReplacement + "b" + kReplacement + kReplacement);
                   }},
        DecodeCase{"EncodedSurrogateBytes", "{\"Period\":\"\xED\xA0\x80\"}",
                   [](const ElvanosafeConfig& c) {
                     // Bytes that encode a surrogate directly are not valid UTF-8, so each of the
                     // three is replaced.
                     EXPECT_EQ(c.Period, std::string(kReplacement) + kReplacement + kReplacement);
                   }},
        DecodeCase{"ValidMultibyteKept",
                   "{\"Period\":\"Zo\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80\"}",
                   [](const ElvanosafeConfig& c) {
                     // Valid multibyte text is stored byte for byte: storedSize equals the raw
                     // size here, so storedText copies it unchanged.
                     EXPECT_EQ(c.Period, "Zo\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80");
                   }}),
    caseName);

// 32-bit integers written as JSON integers.
INSTANTIATE_TEST_SUITE_P(
    Integers, DecodeAccepted,
    testing::Values(
        DecodeCase{
            "Largest", R"({"backup":[{"ServerPort":2147483647}]})",
            [](const ElvanosafeConfig& c) { EXPECT_EQ(c.Jobs.at(0).ServerPort, 2147483647); }},
        DecodeCase{
            "Smallest", R"({"backup":[{"ServerPort":-2147483648}]})",
            [](const ElvanosafeConfig& c) { EXPECT_EQ(c.Jobs.at(0).ServerPort, -2147483647 - 1); }},
        DecodeCase{"NegativeZero", R"({"backup":[{"ServerPort":5,"ServerPort":-0}]})",
                   [](const ElvanosafeConfig& c) { EXPECT_EQ(c.Jobs.at(0).ServerPort, 0); }},
        DecodeCase{"AboveThePortRangeIsDecoded", R"({"backup":[{"ServerPort":70000}]})",
                   [](const ElvanosafeConfig& c) { EXPECT_EQ(c.Jobs.at(0).ServerPort, 70000); }}),
    caseName);

// Members the record does not know are skipped with their values, at any depth.
INSTANTIATE_TEST_SUITE_P(
    UnknownMembers, DecodeAccepted,
    testing::Values(DecodeCase{"AnyValueAnywhere",
                               R"({"x":{"Period":"W","a":[1,2.5,-3e-7,true,null,{"b":[[]]}]},
                       "Period":"D","y":"s",
                       "ExecPeriod":{"z":[{}],"Start":{"Second":{"Month":9},"Month":2}},
                       "backup":[{"Compression":{"LocalDir":"no"},"LocalDir":"yes"}],
                       "tail":false})",
                               [](const ElvanosafeConfig& c) {
                                 // Known key names inside a skipped value are not matched. "W"
                                 // under x, Month 9 under Second and "no" under Compression never
                                 // reach the record.
                                 EXPECT_EQ(c.Period, "D");
                                 EXPECT_EQ(c.ExecPeriod.Start.Month, 2);
                                 ASSERT_EQ(c.Jobs.size(), 1u);
                                 EXPECT_EQ(c.Jobs[0].LocalDir, "yes");
                               }},
                    // Valid JSON numbers of any size are skipped, not refused.
                    DecodeCase{"HugeNumbers",
                               R"({"a":1e400,"b":-1.5E+999999,"c":)" + std::string(500, '9') +
                                   R"(,"d":0.)" + std::string(400, '0') + R"(1e-400,"Period":"D"})",
                               [](const ElvanosafeConfig& c) { EXPECT_EQ(c.Period, "D"); }},
                    DecodeCase{"DeepNesting",
                               R"({"deep":)" + std::string(100000, '[') + std::string(100000, ']') +
                                   R"(,"Period":"D"})",
                               [](const ElvanosafeConfig& c) { EXPECT_EQ(c.Period, "D"); }},
                    DecodeCase{"SurroundingWhiteSpace", " \t\r\n{\"Period\" : \"D\"}\n\r\t ",
                               [](const ElvanosafeConfig& c) { EXPECT_EQ(c.Period, "D"); }}),
    caseName);

// One refused document. Only the error code is checked, not what the record holds.
struct RefusedCase {
  const char* name;
  std::string json;
};

class DecodeRefused : public testing::TestWithParam<RefusedCase> {};

// Every case must fail with the syntax code, whether the text is malformed or only has a value of
// the wrong type.
TEST_P(DecodeRefused, GivesParseError) {
  ElvanosafeConfig config;
  const Status status = DecodeConfig(GetParam().json, config);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "JSON_PARSE_ERROR");
}

// Names refused cases for gtest, under the same rules as caseName.
std::string refusedName(const testing::TestParamInfo<RefusedCase>& param) {
  return param.param.name;
}

// The reader is strict JSON: no byte-order mark, comments, trailing commas, raw control
// characters, or text after the value. The two NUL cases use explicit lengths so that the NUL is
// really in the string; DecodeConfigInPlace refuses any NUL before the reader sees the text.
INSTANTIATE_TEST_SUITE_P(
    Syntax, DecodeRefused,
    testing::Values(
        RefusedCase{"Empty", ""}, RefusedCase{"OnlySpace", " \n"},
        RefusedCase{"ByteOrderMark", "\xEF\xBB\xBF{}"}, RefusedCase{"LineComment", "{} // x"},
        RefusedCase{"BlockComment", "/**/{}"}, RefusedCase{"TrailingComma", R"({"Period":"D",})"},
        RefusedCase{"TrailingCommaInArray", R"({"backup":[{},]})"},
        RefusedCase{"RawControlCharacter", "{\"Period\":\"a\tb\"}"},
        RefusedCase{"SecondValue", "{}{}"}, RefusedCase{"TrailingText", "{} x"},
        RefusedCase{"NulAfterValue", std::string("{}\0", 3)},
        RefusedCase{"NulInString", std::string("{\"Period\":\"a\0b\"}", 16)},
        RefusedCase{"FormFeedSpace", "\f{}"}, RefusedCase{"Unterminated", R"({"a":)"},
        RefusedCase{"SingleQuotes", "{'Period':'D'}"},
        RefusedCase{"BadEscape", R"({"Period":"\x"})"},
        RefusedCase{"ShortUnicodeEscape", R"({"Period":"\u12"})"},
        RefusedCase{"LeadingZero", R"({"a":012})"}, RefusedCase{"LeadingPlus", R"({"a":+1})"},
        RefusedCase{"BareMinus", R"({"a":-})"}, RefusedCase{"MissingExponentDigits", R"({"a":1e})"},
        RefusedCase{"DotWithoutDigits", R"({"a":1.})"}, RefusedCase{"NaN", R"({"a":NaN})"},
        RefusedCase{"Infinity", R"({"a":Infinity})"},
        RefusedCase{"NumberGluedToWord", R"({"a":1e400true})"}),
    refusedName);

// The document must be an object; null is refused like the rest.
INSTANTIATE_TEST_SUITE_P(TopLevel, DecodeRefused,
                         testing::Values(RefusedCase{"Null", "null"}, RefusedCase{"Array", "[{}]"},
                                         RefusedCase{"String", R"("x")"},
                                         RefusedCase{"Number", "1"}, RefusedCase{"True", "true"}),
                         refusedName);

// Valid JSON whose value does not fit its field. 22.0 and 2e1 arrive as doubles and fail even
// though they are integral. 2147483648 and -2147483649 are one step outside the 32-bit range that
// integer() accepts. Huge numbers reach an integer field as a non-integer and fail as a wrong
// type.
INSTANTIATE_TEST_SUITE_P(
    WrongType, DecodeRefused,
    testing::Values(RefusedCase{"PortAsString", R"({"backup":[{"ServerPort":"22"}]})"},
                    RefusedCase{"PortWithFraction", R"({"backup":[{"ServerPort":22.0}]})"},
                    RefusedCase{"PortWithExponent", R"({"backup":[{"ServerPort":2e1}]})"},
                    RefusedCase{"PortBeyond32Bits", R"({"backup":[{"ServerPort":4294967296}]})"},
                    RefusedCase{"JustAboveInt32", R"({"backup":[{"ServerPort":2147483648}]})"},
                    RefusedCase{"JustBelowInt32", R"({"backup":[{"ServerPort":-2147483649}]})"},
                    RefusedCase{"HugeInteger",
                                R"({"backup":[{"ServerPort":)" + std::string(400, '9') + "}]}"},
                    RefusedCase{"HugeExponent", R"({"ExecPeriod":{"End":{"Day":1e400}}})"},
                    RefusedCase{"PortAsBool", R"({"backup":[{"ServerPort":true}]})"},
                    RefusedCase{"BoolAsString", R"({"SendPeriodicReport":"true"})"},
                    RefusedCase{"BoolAsNumber", R"({"SendPeriodicReport":1})"},
                    RefusedCase{"TextAsNumber", R"({"Period":5})"},
                    RefusedCase{"TextAsArray", R"({"Period":["D"]})"},
                    RefusedCase{"TextAsObject", R"({"backup":[{"LocalDir":{}}]})"},
                    RefusedCase{"RecordAsString", R"({"ExecPeriod":"daily"})"},
                    RefusedCase{"RecordAsArray", R"({"ExecPeriod":{"Start":[1]}})"},
                    RefusedCase{"ListAsObject", R"({"backup":{"LocalDir":"a"}})"},
                    RefusedCase{"ListAsString", R"({"backup":[{"ExcludeRegexp":"*.tmp"}]})"},
                    RefusedCase{"WrongElement", R"({"backup":[{"ExcludeRegexp":["a",1]}]})"},
                    RefusedCase{"WrongJobElement", R"({"backup":[{},"job"]})"}),
    refusedName);

// A wrong type fails only once the whole document is decoded: what follows it
// is still filled in. A syntax error leaves the record untouched.
TEST(DecodeConfig, WrongTypeFailsAfterTheWholeDocument) {
  // Period 5 is a wrong type, yet decoding goes on: the later members are filled, because the
  // decoded record is moved into `config` before the wrongType flag turns into the error.
  ElvanosafeConfig config;
  const Status status = DecodeConfig(
      R"({"Period":5,"EmailAddress":"ops@example.net","backup":[{"ServerPort":"22","LocalDir":"a"},
          {"LocalDir":"b"}],"IncrementalSave":"1Y1M1D"})",
      config);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "JSON_PARSE_ERROR");
  // Period stays empty because the wrong-typed value is never stored; the text fields after it
  // were.
  EXPECT_EQ(config.Period, "");
  EXPECT_EQ(config.EmailAddress, "ops@example.net");
  ASSERT_EQ(config.Jobs.size(), 2u);
  EXPECT_EQ(config.Jobs[0].LocalDir, "a");
  EXPECT_EQ(config.Jobs[1].LocalDir, "b");
  EXPECT_EQ(config.IncrementalSave, "1Y1M1D");
}

TEST(DecodeConfig, SyntaxErrorStoresNothing) {
  // The trailing comma is a syntax error: the parse fails, the decoded copy is dropped, and
  // `config` stays as it was.
  ElvanosafeConfig config;
  const Status status =
      DecodeConfig(R"({"EmailAddress":"ops@example.net","backup":[{"LocalDir":"a"}],})", config);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "JSON_PARSE_ERROR");
  EXPECT_EQ(config.EmailAddress, "");
  EXPECT_TRUE(config.Jobs.empty());
}

// ---------------------------------------------------------------------------
// The bound on what decoding holds. Each shape decodes unbounded, reporting
// the most it held at once; with exactly that much allowed it decodes the
// same; with one byte less it stops with the decoding's failure and stores
// nothing.

struct HeldCase {
  // One shape that takes memory in a different way while it is decoded.
  const char* name;
  std::string json;
};

// `unit` repeated `count` times, used to build long lists and deep nesting.
std::string repeated(std::string_view unit, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += unit;
  return out;
}

class DecodeBound : public testing::TestWithParam<HeldCase> {};

// Three runs of the same text: unbounded, exactly at its peak, and one byte under it.
TEST_P(DecodeBound, HoldsAtMostWhatIsAllowed) {
  const std::string& json = GetParam().json;
  ElvanosafeConfig unbounded;
  DecodedMemory free;
  // SIZE_MAX leaves the bound unreachable, since fits compares each step against maxHeld minus
  // held.
  const Status decoded = DecodeConfigInPlace(json, unbounded, SIZE_MAX, free);
  // Every shape opens at least one container, and open() takes kLevelBytes for it, so the peak is
  // never zero.
  ASSERT_GT(free.peak, 0u);
  EXPECT_LE(free.held, free.peak);

  ElvanosafeConfig atBound;
  DecodedMemory fitting;
  // fits refuses only when the bytes exceed maxHeld minus held, so a bound equal to the peak lets
  // every step through, with the same peak and held as before.
  const Status fits = DecodeConfigInPlace(json, atBound, free.peak, fitting);
  // WrongTypeAfterJobs fails in both runs, so the comparison is between results, not a check for
  // success.
  EXPECT_EQ(fits.ok(), decoded.ok());
  EXPECT_EQ(fitting.peak, free.peak);
  EXPECT_EQ(fitting.held, free.held);
  EXPECT_EQ(atBound.Jobs.size(), unbounded.Jobs.size());
  EXPECT_EQ(atBound.Period, unbounded.Period);

  ElvanosafeConfig beyond;
  DecodedMemory refusedMemory;
  // One byte less: the step that reached the peak is refused, the reader stops, and overBound
  // selects "READ_FILE_ERROR" instead of the syntax code.
  const Status refused = DecodeConfigInPlace(json, beyond, free.peak - 1, refusedMemory);
  ASSERT_FALSE(refused.ok());
  // Too large to read, not a syntax error.
  EXPECT_EQ(refused.error(), "READ_FILE_ERROR");
  // A refused step is never recorded as the peak, so the reported peak stays below the unbounded
  // one.
  EXPECT_LT(refusedMemory.peak, free.peak);
  // The record is left empty because the decoded copy replaces `config` only after a successful
  // parse.
  EXPECT_TRUE(beyond.Jobs.empty());
  EXPECT_EQ(beyond.Period, "");
}

// Each shape exercises one charging path: empty jobs in StartObject, null jobs in Null with their
// default exclusion list, entries in takeListGrowth, nesting in open, a long text, invalid bytes
// stored as three each, and a wrong type that still decodes the whole document.
INSTANTIATE_TEST_SUITE_P(
    Shapes, DecodeBound,
    testing::Values(
        HeldCase{"EmptyJobs", R"({"backup":[)" + repeated("{},", 999) + "{}]}"},
        HeldCase{"NullJobs", R"({"backup":[)" + repeated("null,", 999) + "null]}"},
        HeldCase{"ExclusionEntries",
                 R"({"backup":[{"ExcludeRegexp":[)" + repeated(R"("",)", 999) + R"(""]}]})"},
        HeldCase{"DeepNesting", R"({"x":)" + repeated("[", 5000) + repeated("]", 5000) + "}"},
        HeldCase{"LongText", R"({"Period":")" + std::string(100000, 'a') + R"("})"},
        // Each invalid byte is stored as three.
        HeldCase{"InvalidBytes", R"({"Period":")" + std::string(100000, '\xff') + R"("})"},
        // A wrong type still decodes the whole document, within the bound.
        HeldCase{"WrongTypeAfterJobs",
                 R"({"backup":[)" + repeated("{},", 99) + R"({}],"Period":1})"}),
    [](const testing::TestParamInfo<HeldCase>& param) { return std::string(param.param.name); });

// What the record holds follows its content: a text repeated a thousand times
// holds what one occurrence does, not a thousand times that.
TEST(DecodeBound, RepeatedMemberHoldsItsLastOccurrence) {
  // A thousand bytes is longer than a string's inline capacity, so each occurrence needs a heap
  // block that is counted.
  const std::string value = std::string(1000, 'a');
  DecodedMemory once;
  DecodedMemory many;
  ElvanosafeConfig a;
  ElvanosafeConfig b;
  ASSERT_TRUE(DecodeConfigInPlace(R"({"Period":")" + value + R"("})", a, SIZE_MAX, once).ok());
  ASSERT_TRUE(DecodeConfigInPlace("{" + repeated(R"("Period":")" + value + R"(",)", 999) +
                                      R"("Period":")" + value + R"("})",
                                  b, SIZE_MAX, many)
                  .ok());
  // String() subtracts the old text's block before taking the new one, so 1000 occurrences hold,
  // and peak at, what one does.
  EXPECT_EQ(many.held, once.held);
  EXPECT_EQ(many.peak, once.peak);
}

TEST(DecodeConfig, SyntaxErrorAfterWrongTypeStoresNothing) {
  ElvanosafeConfig config;
  // A wrong type and then trailing text: the syntax error takes precedence, so even EmailAddress,
  // which decoded fine, is not stored.
  const Status status = DecodeConfig(R"({"Period":5,"EmailAddress":"x"} trailing)", config);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(config.EmailAddress, "");
}

}  // namespace
}  // namespace elvano::elvanoconfig
