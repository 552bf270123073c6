#include "platform/terminal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "input/testing/console_capture.h"

namespace elvano::platform {
namespace {

using input::testing_support::StdinFromPipe;
using State = HiddenEntry::State;

// --- The key handling of the hidden entry ---------------------------------

struct KeyCase {
  const char* name;
  std::string typed;
  EntryKeys keys;
  bool input_ends;  // the input ends after the typed bytes
  State expected_state;
  std::string expected_text;
};

class HiddenEntryKeys : public testing::TestWithParam<KeyCase> {};

TEST_P(HiddenEntryKeys, GivesTheExpectedPassword) {
  const KeyCase& c = GetParam();
  HiddenEntry entry(c.keys);
  for (const char byte : c.typed) entry.Feed(static_cast<unsigned char>(byte));
  if (c.input_ends) entry.EndOfInput();
  ASSERT_EQ(entry.state(), c.expected_state);
  if (c.expected_state == State::kDone) {
    EXPECT_EQ(entry.Take(), c.expected_text);
  }
}

constexpr EntryKeys kPosix = kTerminalKeys;
constexpr EntryKeys kWindows = kConsoleKeys;

INSTANTIATE_TEST_SUITE_P(
    Keys, HiddenEntryKeys,
    testing::Values(
        KeyCase{"EnterEnds", "secret\r", kPosix, false, State::kDone, "secret"},
        KeyCase{"EnterAloneGivesEmpty", "\r", kPosix, false, State::kDone, ""},
        KeyCase{"BytesAfterEnterIgnored", "ab\rcd\r", kPosix, false, State::kDone, "ab"},
        KeyCase{"Backspace08", "abd\bc\r", kPosix, false, State::kDone, "abc"},
        KeyCase{"Delete7F",
                "abd\x7f"
                "c\r",
                kPosix, false, State::kDone, "abc"},
        KeyCase{"BackspaceOnEmptyDoesNothing",
                "\x7f\b\x7f"
                "ab\r",
                kPosix, false, State::kDone, "ab"},
        KeyCase{"BackspaceRemovesTwoByteCharacter", "a\xc3\xa9\x7f\r", kPosix, false, State::kDone,
                "a"},
        KeyCase{"BackspaceRemovesFourByteCharacter",
                "a\xf0\x9f\x94\x91\x7f"
                "b\r",
                kPosix, false, State::kDone, "ab"},
        KeyCase{"TwoBackspacesRemoveTwoCharacters", "x\xe2\x82\xac\xc3\xa9\x7f\x7f\r", kPosix,
                false, State::kDone, "x"},
        // A stray continuation byte or a cut sequence is one character per byte.
        KeyCase{"BackspaceRemovesOneInvalidByte", "a\xc3\xa9\xa9\x7f\r", kPosix, false,
                State::kDone, "a\xc3\xa9"},
        KeyCase{"BackspaceRemovesOneByteOfCutSequence", "a\xe2\x82\x7f\r", kPosix, false,
                State::kDone, "a\xe2"},
        KeyCase{"LineFeedIgnored", "a\nb\n\r", kPosix, false, State::kDone, "ab"},
        KeyCase{"EndKeyAloneFails", "\x04", kPosix, false, State::kFailed, ""},
        KeyCase{"EndKeyAfterTextGivesIt", "abc\x04", kPosix, false, State::kDone, "abc"},
        KeyCase{"EndKeyAfterErasedTextFails", "a\x7f\x04", kPosix, false, State::kFailed, ""},
        KeyCase{"EndOfInputAloneFails", "", kPosix, true, State::kFailed, ""},
        KeyCase{"EndOfInputAfterTextGivesIt", "abc", kPosix, true, State::kDone, "abc"},
        KeyCase{"CtrlZIsTheWindowsEndKey", "ab\x1a", kWindows, false, State::kDone, "ab"},
        KeyCase{"CtrlZAloneFailsOnWindows", "\x1a", kWindows, false, State::kFailed, ""},
        KeyCase{"CtrlDIsTextOnWindows", "a\x04\r", kWindows, false, State::kDone, "a\x04"},
        KeyCase{"CtrlZIsTextOnPosix", "a\x1a\r", kPosix, false, State::kDone, "a\x1a"},
        // On a Windows console only 0x08 erases; 0x7F is kept as typed.
        KeyCase{"BackspaceErasesOnWindows", "p\xc3\xa4s\xc3\xa9\b\bs\r", kWindows, false,
                State::kDone, "p\xc3\xa4s"},
        KeyCase{"DeleteIsTextOnWindows",
                "ab\x7f"
                "c\r",
                kWindows, false, State::kDone,
                "ab\x7f"
                "c"},
        KeyCase{"DeleteThenBackspaceOnWindows", "a\x7f\b\r", kWindows, false, State::kDone, "a"},
        KeyCase{"DeleteAloneIsAPasswordOnWindows", "\x7f\x1a", kWindows, false, State::kDone,
                "\x7f"},
        KeyCase{"NotCollectingYet", "ab", kPosix, false, State::kCollecting, ""}),
    [](const testing::TestParamInfo<KeyCase>& param) { return std::string(param.param.name); });

// --- Standard input from a pipe ---------------------------------------------

TEST(ReadLine, ReadsOneLineAtATimeAndLeavesTheRest) {
  StdinFromPipe input("first\nsecond\r\nthird\nleft over");
  EXPECT_EQ(ReadLine(), std::optional<std::string>("first"));
  EXPECT_EQ(ReadLine(), std::optional<std::string>("second\r"));
  // Nothing after the line feed was taken.
  EXPECT_EQ(StdinFromPipe::Rest(), "third\nleft over");
}

TEST(ReadLine, EmptyLineIsALine) {
  StdinFromPipe input("\n\nx\n");
  EXPECT_EQ(ReadLine(), std::optional<std::string>(""));
  EXPECT_EQ(StdinFromPipe::Rest(), "\nx\n");
}

TEST(ReadLine, InputEndingBeforeALineFeedFails) {
  StdinFromPipe input("complete\npartial");
  EXPECT_EQ(ReadLine(), std::optional<std::string>("complete"));
  EXPECT_EQ(ReadLine(), std::nullopt);
  EXPECT_EQ(ReadLine(), std::nullopt);
}

TEST(ReadLine, EmptyInputFails) {
  StdinFromPipe input("");
  EXPECT_EQ(ReadLine(), std::nullopt);
}

TEST(ReadLine, ClosedStandardInputFails) {
  const int saved = dup(STDIN_FILENO);
  close(STDIN_FILENO);
  const std::optional<std::string> line = ReadLine();
  dup2(saved, STDIN_FILENO);
  close(saved);
  EXPECT_EQ(line, std::nullopt);
}

TEST(ReadHidden, StandardInputThatIsNotATerminalFailsWithoutReading) {
  StdinFromPipe input("secret\r\n");
  EXPECT_EQ(ReadHidden(), std::nullopt);
  EXPECT_EQ(StdinFromPipe::Rest(), "secret\r\n");
}

}  // namespace
}  // namespace elvano::platform
