// The console facilities when the standard handles are pipes and files, as
// under an installer or a script: no colour, bytes unchanged, lines read one
// at a time, and no hidden entry without a console.
#include <windows.h>
// After windows.h.
#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"
#include "platform/terminal.h"
#include "support/win32_testing.h"

namespace elvano::platform {
namespace {

using testing::ReadBytes;
using testing::ScopedStdHandle;
using testing::ScratchFolder;

// A pipe whose read end is standard input, holding `content`; the write end
// is closed, so the input ends after it.
class PipedInput {
 public:
  explicit PipedInput(const std::string& content) {
    HANDLE write_end = nullptr;
    EXPECT_TRUE(CreatePipe(&read_end_, &write_end, nullptr, 1 << 16));
    DWORD written = 0;
    if (!content.empty()) {
      EXPECT_TRUE(WriteFile(write_end, content.data(), static_cast<DWORD>(content.size()), &written,
                            nullptr));
    }
    CloseHandle(write_end);
    swap_ = std::make_unique<ScopedStdHandle>(STD_INPUT_HANDLE, read_end_);
  }
  PipedInput(const PipedInput&) = delete;
  PipedInput& operator=(const PipedInput&) = delete;
  ~PipedInput() {
    swap_.reset();
    CloseHandle(read_end_);
  }

 private:
  HANDLE read_end_ = nullptr;
  std::unique_ptr<ScopedStdHandle> swap_;
};

TEST(ConsoleWin32, OutputToAFileHasNoColorAndKeepsTheBytes) {
  ScratchFolder scratch;
  const auto path = scratch.path() / "out.txt";
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  {
    ScopedStdHandle out(STD_OUTPUT_HANDLE, file);
    ScopedStdHandle err(STD_ERROR_HANDLE, file);
    EXPECT_FALSE(EnableColor());
    Write(Stream::Out, "Cl\xc3\xa9s OK\n");
    Write(Stream::Err, std::string("\xff\x00\n", 3));  // not UTF-8: written unchanged
    Write(Stream::Out, "");
  }
  CloseHandle(file);
  EXPECT_EQ(ReadBytes(path), "Cl\xc3\xa9s OK\n" + std::string("\xff\x00\n", 3));
}

TEST(ConsoleWin32, WritesToAClosedHandleAreIgnored) {
  ScopedStdHandle out(STD_OUTPUT_HANDLE, INVALID_HANDLE_VALUE);
  Write(Stream::Out, "nowhere\n");  // must neither crash nor throw
  SUCCEED();
}

TEST(ReadLineWin32, ReadsOneLineAtATimeKeepingACarriageReturn) {
  PipedInput input("first\r\n\nthird line\nno line end");
  EXPECT_EQ(ReadLine(), std::optional<std::string>("first\r"));
  EXPECT_EQ(ReadLine(), std::optional<std::string>(""));
  EXPECT_EQ(ReadLine(), std::optional<std::string>("third line"));
  EXPECT_EQ(ReadLine(), std::nullopt);  // input ending before a line feed
  EXPECT_EQ(ReadLine(), std::nullopt);
}

TEST(ReadLineWin32, EmptyOrMissingInputFails) {
  {
    PipedInput input("");
    EXPECT_EQ(ReadLine(), std::nullopt);
  }
  ScopedStdHandle none(STD_INPUT_HANDLE, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ReadLine(), std::nullopt);
}

TEST(ReadHiddenWin32, InputThatIsNotAConsoleAsksAndFailsWithoutReading) {
  PipedInput input("s3cret\r\nnext\n");
  int asked = 0;
  EXPECT_EQ(ReadHidden([&asked] { ++asked; }), std::nullopt);
  EXPECT_EQ(asked, 1);  // the question still shows, once
  // Nothing was taken from the pipe.
  EXPECT_EQ(ReadLine(), std::optional<std::string>("s3cret\r"));
}

// The key handling with the Windows end-of-input key, Ctrl-Z.
TEST(HiddenEntryWin32, CtrlZEndsTheEntry) {
  HiddenEntry typed(kConsoleKeys);
  for (const unsigned char byte : std::string("pw\x1A")) typed.Feed(byte);
  EXPECT_EQ(typed.state(), HiddenEntry::State::kDone);
  EXPECT_EQ(typed.Take(), "pw");

  HiddenEntry nothing(kConsoleKeys);
  EXPECT_EQ(nothing.Feed(0x1A), HiddenEntry::State::kFailed);

  HiddenEntry ctrl_d(kConsoleKeys);
  for (const unsigned char byte : std::string("a\x04\r")) ctrl_d.Feed(byte);
  EXPECT_EQ(ctrl_d.Take(), "a\x04");  // Ctrl-D is an ordinary key on Windows

  // Ctrl+Backspace gives 0x7F, typed text on a console; Backspace (0x08) erases.
  HiddenEntry keys(kConsoleKeys);
  for (const unsigned char byte : std::string("ab\x7f\x08"
                                              "c\r"))
    keys.Feed(byte);
  EXPECT_EQ(keys.Take(), "abc");
}

}  // namespace
}  // namespace elvano::platform
