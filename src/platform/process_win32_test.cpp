#include <windows.h>
// After windows.h.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "support/win32_testing.h"

namespace elvano::platform {
namespace {

using testing::ScopedEnvironment;
using testing::ScratchFolder;
using testing::SelfPath;
namespace stdfs = std::filesystem;

// Copies of this test program, under names the tests choose, in folders that
// make up PATH; the copies act as the child (see test_main.cpp).
class RunProgramWin32Test : public ::testing::Test {
 protected:
  stdfs::path Folder(const std::string& name) {
    const stdfs::path folder = scratch_.path() / name;
    stdfs::create_directories(folder);
    return folder;
  }
  stdfs::path Install(const std::string& folder, const std::string& file) {
    const stdfs::path target = Folder(folder) / file;
    stdfs::copy_file(SelfPath(), target, stdfs::copy_options::overwrite_existing);
    return target;
  }
  static std::vector<std::string> Child(std::vector<std::string> actions) {
    actions.insert(actions.begin(), "--child");
    return actions;
  }

  ScratchFolder scratch_;
};

TEST_F(RunProgramWin32Test, CapturesBothStreamsAndTheExitCode) {
  Install("bin", "helper.exe");
  ScopedEnvironment path(L"PATH", Folder("bin").wstring());
  const auto run =
      RunProgram("helper", Child({"out", "to out\n", "err", "to err\r\n", "exit", "7"}));
  ASSERT_TRUE(run) << run.detail();
  EXPECT_EQ(run.value().out, "to out\n");
  EXPECT_EQ(run.value().err, "to err\r\n");
  EXPECT_EQ(run.value().exit_code, 7);
}

// Each argument reaches the program as one argument, whatever quotes,
// backslashes and blanks it holds.
TEST_F(RunProgramWin32Test, PassesEachArgumentAsIs) {
  Install("bin", "helper.exe");
  ScopedEnvironment path(L"PATH", Folder("bin").wstring());
  const std::vector<std::string> args = {
      "/NH", "", "two words", "say \"hi\"", "C:\\trailing\\", "C:\\quoted \\\"", "\\\\", "\t"};
  std::vector<std::string> actions = {"args"};
  actions.insert(actions.end(), args.begin(), args.end());
  const auto run = RunProgram("helper", Child(actions));
  ASSERT_TRUE(run) << run.detail();
  std::string expected;
  for (const std::string& arg : args) expected += arg + "\n";
  EXPECT_EQ(run.value().out, expected);
}

TEST_F(RunProgramWin32Test, ReadsLargeOutputOnBothStreamsWithoutBlocking) {
  Install("bin", "helper.exe");
  ScopedEnvironment path(L"PATH", Folder("bin").wstring());
  const auto run = RunProgram("helper", Child({"big", "1000000"}));
  ASSERT_TRUE(run) << run.detail();
  EXPECT_EQ(run.value().out, std::string(1000000, 'o'));
  EXPECT_EQ(run.value().err, std::string(1000000, 'e'));
}

// The account password given in ELVANO_PWD never reaches a program run here
// (systeminfo), whatever the case of its name; the rest of the environment
// does.
TEST_F(RunProgramWin32Test, TheChildGetsTheEnvironmentWithoutThePassword) {
  Install("bin", "helper.exe");
  ScopedEnvironment path(L"PATH", Folder("bin").wstring());
  for (const wchar_t* name : {L"ELVANO_PWD", L"Elvano_Pwd"}) {
    ScopedEnvironment password(name, L"pass-word-1");
    ScopedEnvironment hint(L"ELVANO_PWD_HINT", L"kept");
    const auto run =
        RunProgram("helper", Child({"env", "ELVANO_PWD", "env", "ELVANO_PWD_HINT", "env", "PATH"}));
    ASSERT_TRUE(run) << run.detail();
    EXPECT_EQ(run.value().out, "(unset)|kept|" + Folder("bin").string() + "|");
  }
}

TEST_F(RunProgramWin32Test, StandardInputIsTheNullDevice) {
  Install("bin", "helper.exe");
  ScopedEnvironment path(L"PATH", Folder("bin").wstring());
  const auto run = RunProgram("helper", Child({"stdin", "out", "end"}));
  ASSERT_TRUE(run) << run.detail();
  EXPECT_EQ(run.value().out, "end");
}

TEST_F(RunProgramWin32Test, FindsTheFirstMatchInPathOrderWithPathext) {
  const stdfs::path marker = scratch_.path() / "ran-second";
  Install("second", "helper.com");
  Install("third", "helper.exe");
  const std::wstring path_value = L"relative;;" + Folder("first").wstring() + L";\"" +
                                  Folder("second").wstring() + L"\";" + Folder("third").wstring();
  ScopedEnvironment path(L"PATH", path_value);
  ScopedEnvironment pathext(L"PATHEXT", L".COM;.EXE");
  const auto run = RunProgram("helper", Child({"marker", marker.string()}));
  ASSERT_TRUE(run) << run.detail();
  EXPECT_TRUE(stdfs::exists(marker)) << "the copy in the second folder did not run";
}

TEST_F(RunProgramWin32Test, FailsForMissingProgramsAndNamesWithAFolder) {
  Install("bin", "helper.exe");
  ScopedEnvironment path(L"PATH", Folder("bin").wstring());
  const std::vector<std::string> names = {
      "nothing-of-that-name", "",         "bin\\helper",
      "bin/helper",           "C:helper", (Folder("bin") / "helper.exe").string()};
  for (const std::string& name : names) {
    EXPECT_FALSE(RunProgram(name, Child({"exit", "0"}))) << name;
  }
}

// A folder of PATH that is relative, like the current folder itself, is
// never searched; and a program of that name in the current folder stops the
// run unless it is the very file that the search found.
TEST_F(RunProgramWin32Test, NeverRunsAProgramOfTheCurrentFolder) {
  const stdfs::path planted_marker = scratch_.path() / "planted-ran";
  Install("here", "helper.exe");
  Install("bin", "helper.exe");
  const stdfs::path before = stdfs::current_path();
  stdfs::current_path(Folder("here"));
  {
    ScopedEnvironment only_relative(L"PATH", L".;here");
    EXPECT_FALSE(RunProgram("helper", Child({"marker", planted_marker.string()})));
  }
  {
    ScopedEnvironment path(L"PATH", Folder("bin").wstring());
    EXPECT_FALSE(RunProgram("helper", Child({"marker", planted_marker.string()})));
  }
  {
    // The current folder is the PATH folder: the same file, so it runs.
    ScopedEnvironment path(L"PATH", Folder("here").wstring());
    EXPECT_TRUE(RunProgram("helper", Child({"exit", "0"})));
  }
  stdfs::current_path(before);
  EXPECT_FALSE(stdfs::exists(planted_marker));
}

}  // namespace
}  // namespace elvano::platform
