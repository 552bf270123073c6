/*
 * Drives GetChoice through scripted readers over a table of answers and languages, each case run
 * with and without color. GetInput is driven through the real readers, with standard input
 * redirected from a pipe. Captured standard output and error are compared with the question text
 * repeated once for each question asked and with the expected error text.
 */
#include "input/input.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "support/console_capture.h"
#include "support/console_script.h"

namespace elvano::input {
namespace {

using testing::CapturedOutput;
using testing::StdinFromPipe;

using testing::ColorSwitch;
using testing::Render;
using testing::Repeat;
using testing::Script;

// The questions as the console shows them.
constexpr const char* kLogin = "Please enter your Elvano account login: ";
constexpr const char* kMachine = "Please enter the machine's name: ";

// --- GetChoice ----------------------------------------------------------------

constexpr const char* kOverwriteEn =
    "<yellow>An Elvano configuration already exists on this machine. Overwrite? [y/N] <end>";
constexpr const char* kOverwriteFr =
    "<yellow>Une configuration Elvano existe d\xc3\xa9j\xc3\xa0 sur cette machine. Ecraser ? [o/N] "
    "<end>";
// questions is both the count of line reads and the number of times the question is printed. err
// is the expected standard error, empty when the read succeeds.
struct ChoiceCase {
  const char* name;
  std::string language;
  std::vector<std::optional<std::string>> answers;
  bool default_answer;
  std::optional<bool> expected;  // nullopt: read failure
  int questions;
  std::string err;
};

// Trace of OtherAnswersAskedAgain: "yes", "o" and "nY" match neither English word, so the question
// is printed four times before "y" gives true. EndOfInputAfterIgnoredAnswer asks twice, because
// the second read finds the script empty and fails.
const ChoiceCase kChoiceCases[] = {
    {"LowerY", "en", {"y"}, false, true, 1, ""},
    {"UpperY", "en", {"Y"}, false, true, 1, ""},
    {"LowerN", "en", {"n"}, true, false, 1, ""},
    {"UpperN", "en", {"N"}, true, false, 1, ""},
    {"TrimmedAnswer", "en", {" \tN \r"}, true, false, 1, ""},
    {"EmptyGivesDefaultNo", "en", {""}, false, false, 1, ""},
    {"EmptyGivesDefaultYes", "en", {""}, true, true, 1, ""},
    {"OtherAnswersAskedAgain", "en", {"yes", "o", "nY", "y"}, false, true, 4, ""},
    {"FrenchO", "fr", {"o"}, false, true, 1, ""},
    {"FrenchUpperO", "fr", {"O"}, false, true, 1, ""},
    {"FrenchIgnoresY", "fr", {"y", "Y", "n"}, true, false, 3, ""},
    {"UnknownLanguageCountsAsEnglish", "de", {"o", "y"}, false, true, 2, ""},
    {"EndOfInput",
     "en",
     {},
     false,
     std::nullopt,
     1,
     "<red>\nAn error occurred while reading your input<end>\n"},
    {"EndOfInputAfterIgnoredAnswer",
     "en",
     {"yes"},
     true,
     std::nullopt,
     2,
     "<red>\nAn error occurred while reading your input<end>\n"},
    {"FrenchEndOfInput",
     "fr",
     {},
     false,
     std::nullopt,
     1,
     "<red>\nUne erreur est survenue lors de la lecture de votre entr\xc3\xa9"
     "e<end>\n"},
};

// Makes failure messages name the case instead of dumping its fields.
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class Choice : public ::testing::TestWithParam<std::tuple<ChoiceCase, bool>> {};

TEST_P(Choice, SettlesOnTheLanguagesWords) {
  const auto& [c, color] = GetParam();
  // The answers become the script's line reads. The second list stays empty because GetChoice
  // reads no hidden input.
  Script script{{c.answers.begin(), c.answers.end()}, {}};
  std::optional<bool> answer;
  std::string error;

  // Capture starts before the inner scope and stops after it, so the color switch and the scripted
  // readers are both undone before the comparisons.
  CapturedOutput output;
  {
    ColorSwitch colors(color);
    ScopedReadersForTesting readers(script.readers());
    Result<bool> result = GetChoice(MakeQuestion(c.language, "INFO", "CONFIG_EXISTS",
                                                 "input_choice_overwrite_config", output::kYellow),
                                    c.default_answer);
    if (result) {
      answer = result.value();
    } else {
      error = result.error();
    }
  }
  output.Stop();

  EXPECT_EQ(answer, c.expected);
  if (!c.expected) {
    EXPECT_EQ(error, "INPUT_READ_ERROR");
  }
  // This equals questions because each turn of the loop both prints and reads once.
  EXPECT_EQ(script.line_reads, c.questions);
  // The expected output is the marked question, repeated and rendered for the color setting. The
  // French question differs from the English one in its choice letters too.
  EXPECT_EQ(output.out,
            Render(Repeat(c.language == "fr" ? kOverwriteFr : kOverwriteEn, c.questions), color));
  EXPECT_EQ(output.err, Render(c.err, color));
}

INSTANTIATE_TEST_SUITE_P(Cases, Choice,
                         ::testing::Combine(::testing::ValuesIn(kChoiceCases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<ChoiceCase, bool>>& param) {
                           // Each case runs twice, named with a _Color or _Plain suffix.
                           return std::string(std::get<0>(param.param).name) +
                                  (std::get<1>(param.param) ? "_Color" : "_Plain");
                         });

// --- The real readers over redirected standard input ---------------------------

TEST(RedirectedInput, TwoQuestionsTakeTwoLinesAndLeaveTheRest) {
  // The first line's spaces and CRLF are trimmed away. Only two lines are read, so the third must
  // still be waiting in the pipe.
  StdinFromPipe input("  alice01 \r\nsrv-02\nnext answer\n");
  CapturedOutput output;
  Result<std::string> first = GetInput(MakeQuestion("en", "INPUTS", "IDUSER", "input_iduser"));
  Result<std::string> second =
      GetInput(MakeQuestion("en", "INPUTS", "IDMAC_WITHOUT_DEFAULT", "input_idmac"));
  output.Stop();
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(first.value(), "alice01");
  EXPECT_EQ(second.value(), "srv-02");
  EXPECT_EQ(StdinFromPipe::Rest(), "next answer\n");
  EXPECT_EQ(output.out, std::string(kLogin) + kMachine);
}

// A last line without a line feed counts as a failed read. GetInput itself prints nothing to
// standard error, only the question.
TEST(RedirectedInput, PartialLastLineIsAReadFailure) {
  StdinFromPipe input("alice01");
  CapturedOutput output;
  Result<std::string> answer = GetInput(MakeQuestion("en", "INPUTS", "IDUSER", "input_iduser"));
  output.Stop();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "INPUT_READ_ERROR");
  EXPECT_EQ(output.out, kLogin);
  EXPECT_EQ(output.err, "");
}

}  // namespace
}  // namespace elvano::input
