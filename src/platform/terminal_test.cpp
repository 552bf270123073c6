/*
 * Tests the platform's password and line reading. A table of typed byte sequences is fed one byte
 * at a time to HiddenEntry, under either the terminal or the console key set, and the final state
 * and text are checked. A randomized test checks that erasing the last character agrees with a
 * from-the-start UTF-8 reader written here, and another checks the kMaxAnswerBytes bound. ReadLine
 * and ReadHidden then run against standard input replaced by a pipe through StdinFromPipe, whose
 * Rest shows what stayed unread.
 */
#include "platform/terminal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/console_capture.h"

namespace elvano::platform {
namespace {

using testing::StdinFromPipe;
using State = HiddenEntry::State;

// --- The key handling of the hidden entry ---------------------------------

struct KeyCase {
  // Becomes the test's name suffix through the instantiation's name lambda, so it must hold only
  // letters, digits and underscores, as gtest requires.
  const char* name;
  std::string typed;
  EntryKeys keys;
  bool input_ends;  // the input ends after the typed bytes
  State expected_state;
  std::string expected_text;
};

class HiddenEntryKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(HiddenEntryKeys, GivesTheExpectedPassword) {
  const KeyCase& c = GetParam();
  HiddenEntry entry(c.keys);
  // The cast makes bytes above 0x7F, such as UTF-8 lead bytes, reach Feed as 0x80 to 0xFF rather
  // than as negative values where char is signed.
  for (const char byte : c.typed) entry.Feed(static_cast<unsigned char>(byte));
  if (c.input_ends) entry.EndOfInput();
  ASSERT_EQ(entry.state(), c.expected_state);
  // Only a finished entry's text is compared; for kFailed and kCollecting cases expected_text is
  // left empty and not checked.
  if (c.expected_state == State::kDone) {
    EXPECT_EQ(entry.Take(), c.expected_text);
  }
}

constexpr EntryKeys kPosix = kTerminalKeys;
constexpr EntryKeys kWindows = kConsoleKeys;

// Adjacent literals such as "abd\x7f" "c\r" are split because a hex escape would otherwise swallow
// the following hex digit, making \x7fc a single escape.
INSTANTIATE_TEST_SUITE_P(
    Keys, HiddenEntryKeys,
    ::testing::Values(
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
        // A pasted or translated line end (LF) ends the entry like Enter.
        KeyCase{"LineFeedEnds", "ab\ncd\r", kPosix, false, State::kDone, "ab"},
        KeyCase{"LineFeedAloneGivesEmpty", "\n", kPosix, false, State::kDone, ""},
        KeyCase{"LineFeedEndsOnWindows", "ab\n", kWindows, false, State::kDone, "ab"},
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
    [](const ::testing::TestParamInfo<KeyCase>& param) { return std::string(param.param.name); });

// Erasing looks only at the end of the text; it must agree with reading the
// characters from the start, where a continuation byte may belong to the
// sequence before it or stand alone. The reading here decodes code points.
std::size_t CharacterLengthAt(const std::string& text, std::size_t pos) {
  // Bytes are read as unsigned so comparisons with 0xC0, 0xE0 and 0xF0 work where char is signed.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned lead = byte(pos);
  // The lead byte gives the length: 0xF0 and above 4, 0xE0 and above 3, 0xC0 and above 2; ASCII
  // and continuation bytes 0x80 to 0xBF count as 1.
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  // A lead above 0xF7, or a sequence running past the end, stands alone: for "a\xe2\x82" at
  // position 1, 1 + 3 > 3, so the result is 1.
  if (length == 1 || lead > 0xF7 || pos + length > text.size()) return 1;
  // 0x7F >> length masks the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four.
  char32_t code_point = lead & (0x7Fu >> length);
  for (std::size_t i = 1; i < length; ++i) {
    // Any byte inside the sequence that is not 10xxxxxx leaves the lead as a one-byte character.
    if ((byte(pos + i) & 0xC0) != 0x80) return 1;
    code_point = (code_point << 6) | (byte(pos + i) & 0x3Fu);
  }
  // Overlong forms, surrogates and values past U+10FFFF count as one byte each: C0 80 decodes to
  // 0, below 0x80; ED A0 80 decodes to 0xD800; F4 90 80 80 decodes to 0x110000.
  const char32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
  if (code_point < smallest || code_point > 0x10FFFF ||
      (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    return 1;
  }
  return length;
}

std::string EraseByReadingFromTheStart(const std::string& text) {
  std::size_t last = 0;
  // Remembers where the last character starts, so cutting there drops exactly that character. For
  // "a\xc3\xa9\xa9" the starts are 0, 1 and 3, giving "a\xc3\xa9"; empty text gives "".
  for (std::size_t pos = 0; pos < text.size(); pos += CharacterLengthAt(text, pos)) last = pos;
  return text.substr(0, last);
}

TEST(HiddenEntryErase, AgreesWithReadingFromTheStart) {
  // Lead bytes, continuation bytes, bytes that begin nothing and ASCII, mixed.
  const unsigned char alphabet[] = {'a',  0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC2, 0xC3,
                                    0xDF, 0xE0, 0xE2, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  // A fixed seed makes every run see the same 3000 strings; the upper bits of this linear
  // congruential generator are used because its low bits repeat quickly.
  unsigned state = 12345;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    // Lengths cycle from 1 to 9 bytes.
    const int length = 1 + round % 9;
    for (int i = 0; i < length; ++i) {
      state = state * 1103515245u + 12345u;
      text.push_back(static_cast<char>(alphabet[(state >> 16) % sizeof alphabet]));
    }
    HiddenEntry entry(kTerminalKeys);
    for (const char byte : text) entry.Feed(static_cast<unsigned char>(byte));
    // 0x7F is the terminal erase key; the '\r' that follows finishes the entry so Take returns
    // what remained.
    entry.Feed(0x7F);
    entry.Feed('\r');
    ASSERT_EQ(entry.Take(), EraseByReadingFromTheStart(text)) << ::testing::PrintToString(text);
  }
}

TEST(HiddenEntryBound, AnAnswerLongerThanTheBoundFails) {
  HiddenEntry at_bound(kTerminalKeys);
  // Exactly kMaxAnswerBytes bytes are still accepted, and Enter then finishes the entry.
  for (std::size_t i = 0; i < kMaxAnswerBytes; ++i) at_bound.Feed('x');
  ASSERT_EQ(at_bound.Feed('\r'), State::kDone);
  EXPECT_EQ(at_bound.Take().size(), kMaxAnswerBytes);

  HiddenEntry over(kTerminalKeys);
  for (std::size_t i = 0; i < kMaxAnswerBytes; ++i) over.Feed('x');
  // One byte past the bound fails at once, and the failure is kept when Enter follows.
  EXPECT_EQ(over.Feed('x'), State::kFailed);
  EXPECT_EQ(over.Feed('\r'), State::kFailed);

  // On a console 0x7F is typed text, and counts like any other byte.
  HiddenEntry deletes(kConsoleKeys);
  for (std::size_t i = 0; i < kMaxAnswerBytes; ++i) deletes.Feed(0x7F);
  EXPECT_EQ(deletes.Feed(0x7F), State::kFailed);

  // What was erased does not count.
  HiddenEntry erased(kTerminalKeys);
  // Erasing one byte brings the count to the bound minus one, so the 'y' fits and the entry
  // finishes.
  for (std::size_t i = 0; i < kMaxAnswerBytes; ++i) erased.Feed('x');
  erased.Feed(0x7F);
  erased.Feed('y');
  ASSERT_EQ(erased.Feed('\r'), State::kDone);
  EXPECT_EQ(erased.Take(), std::string(kMaxAnswerBytes - 1, 'x') + "y");
}

// --- Standard input from a pipe ---------------------------------------------

TEST(ReadLine, ReadsOneLineAtATimeAndLeavesTheRest) {
  // "second\r\n" comes back as "second\r": only the line feed ends a line, and the carriage return
  // stays in the text.
  StdinFromPipe input("first\nsecond\r\nthird\nleft over");
  EXPECT_EQ(ReadLine(), std::optional<std::string>("first"));
  EXPECT_EQ(ReadLine(), std::optional<std::string>("second\r"));
  // Nothing after the line feed was taken.
  EXPECT_EQ(StdinFromPipe::Rest(), "third\nleft over");
}

TEST(ReadLine, EmptyLineIsALine) {
  // The first line feed gives an empty line; the second one stays in the pipe.
  StdinFromPipe input("\n\nx\n");
  EXPECT_EQ(ReadLine(), std::optional<std::string>(""));
  EXPECT_EQ(StdinFromPipe::Rest(), "\nx\n");
}

TEST(ReadLine, InputEndingBeforeALineFeedFails) {
  // A last line with no line feed is not returned, and later calls keep failing at the end of
  // input.
  StdinFromPipe input("complete\npartial");
  EXPECT_EQ(ReadLine(), std::optional<std::string>("complete"));
  EXPECT_EQ(ReadLine(), std::nullopt);
  EXPECT_EQ(ReadLine(), std::nullopt);
}

TEST(ReadLine, LineLongerThanTheBoundFails) {
  const std::string at_bound(kMaxAnswerBytes, 'x');
  // The first line is exactly at the bound and passes. The second holds kMaxAnswerBytes + 2 bytes
  // before its line feed; reading stops after the first byte past the bound, leaving "y\n".
  StdinFromPipe input(at_bound + "\n" + at_bound + "xy\n");
  EXPECT_EQ(ReadLine(), std::optional<std::string>(at_bound));
  EXPECT_EQ(ReadLine(), std::nullopt);
  // Reading stopped at the byte beyond the bound.
  EXPECT_EQ(StdinFromPipe::Rest(), "y\n");
}

TEST(ReadLine, EmptyInputFails) {
  StdinFromPipe input("");
  EXPECT_EQ(ReadLine(), std::nullopt);
}

TEST(ReadLine, ClosedStandardInputFails) {
  // Standard input is closed for the call and put back with dup2, so later tests keep their
  // descriptor; the saved copy is then closed.
  const int saved = dup(STDIN_FILENO);
  close(STDIN_FILENO);
  const std::optional<std::string> line = ReadLine();
  dup2(saved, STDIN_FILENO);
  close(saved);
  EXPECT_EQ(line, std::nullopt);
}

TEST(ReadHidden, StandardInputThatIsNotATerminalAsksAndFailsWithoutReading) {
  // With a pipe rather than a terminal, ask still runs once and nothing is read from the pipe.
  StdinFromPipe input("secret\r\n");
  int asked = 0;
  EXPECT_EQ(ReadHidden([&asked] { ++asked; }), std::nullopt);
  // The question still shows once, before the failure is reported.
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(StdinFromPipe::Rest(), "secret\r\n");
}

}  // namespace
}  // namespace elvano::platform
