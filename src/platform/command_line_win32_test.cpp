#include <windows.h>
// After windows.h.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/process.h"
#include "support/win32_testing.h"

namespace elvano::platform {
namespace {

using testing::ScopedEnvironment;
using testing::ScratchFolder;
using testing::SelfPath;
namespace stdfs = std::filesystem;

// A copy of this program as the child (see test_main.cpp): "hide <index>
// <offset>" hides that argument of its own command line and writes the line
// GetCommandLineW gives, then the process parameters' line, which other
// programs read, each ended by a line feed.
class HideArgumentWin32Test : public ::testing::Test {
 protected:
  HideArgumentWin32Test() {
    stdfs::create_directories(scratch_.path() / "bin");
    stdfs::copy_file(SelfPath(), scratch_.path() / "bin" / "helper.exe",
                     stdfs::copy_options::overwrite_existing);
  }

  // The two lines the child wrote, split into their arguments (program name
  // left out).
  std::vector<std::vector<std::string>> Hidden(std::size_t index, std::size_t offset,
                                               const std::vector<std::string>& tail) {
    ScopedEnvironment path(L"PATH", (scratch_.path() / "bin").wstring());
    std::vector<std::string> args = {"--child", "hide", std::to_string(index),
                                     std::to_string(offset)};
    args.insert(args.end(), tail.begin(), tail.end());
    const auto run = RunProgram("helper", args);
    EXPECT_TRUE(run) << run.detail();
    if (!run) return {};
    output_ = run.value().out;
    std::vector<std::vector<std::string>> lines;
    for (std::size_t start = 0; start < output_.size();) {
      const std::size_t end = output_.find('\n', start);
      if (end == std::string::npos) break;
      lines.push_back(SplitCommandLine(output_.substr(start, end - start)));
      start = end + 1;
    }
    return lines;
  }

  ScratchFolder scratch_;
  std::string output_;
};

TEST_F(HideArgumentWin32Test, OtherProgramsReadTheLineWithThePasswordHidden) {
  const std::string password = "p\xc3\xa4ss w\"or\\d";  // accented, blank, quote, backslash
  struct Case {
    std::vector<std::string> tail;  // after "--child hide <index> <offset>"
    std::size_t index;              // of the password's argument, counted from "--child"
    std::size_t offset;
  };
  const Case cases[] = {
      {{"-u", "me", "-s", password, "-m", "pc"}, 7, 0},
      {{"-s" + password, "-m", "pc"}, 4, 2},
      {{"--password=" + password}, 4, 11},
      {{"-ys=" + password, "x y"}, 4, 4},
  };
  for (const Case& c : cases) {
    const std::vector<std::vector<std::string>> lines = Hidden(c.index, c.offset, c.tail);
    ASSERT_EQ(lines.size(), 2u) << output_;
    EXPECT_EQ(output_.find("ss w"), std::string::npos) << output_;
    EXPECT_EQ(output_.find("or\\d"), std::string::npos) << output_;
    EXPECT_EQ(output_.find("p\xc3\xa4ss"), std::string::npos) << output_;
    // The process parameters hold the line GetCommandLineW gives.
    EXPECT_EQ(lines[0], lines[1]);
    const std::vector<std::string>& args = lines[0];
    ASSERT_EQ(args.size(), 4 + c.tail.size()) << output_;
    for (std::size_t i = 0; i < c.tail.size(); ++i) {
      const std::string& arg = args[4 + i];
      if (4 + i != c.index) {
        EXPECT_EQ(arg, c.tail[i]);
        continue;
      }
      EXPECT_EQ(arg.substr(0, c.offset), c.tail[i].substr(0, c.offset));
      EXPECT_GT(arg.size(), c.offset);
      EXPECT_EQ(arg.find_first_not_of('x', c.offset), std::string::npos) << arg;
    }
  }
}

}  // namespace
}  // namespace elvano::platform
