#include "platform/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/file_system_testing.h"

namespace elvano::platform {
namespace {

namespace fs = std::filesystem;

// A throwaway folder tree, a PATH made of chosen folders and a chosen current
// folder, all restored afterwards.
class RunProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "other");
    fs::create_directories(root_ / "work");
    if (const char* path = std::getenv("PATH")) saved_path_ = path;
    saved_cwd_ = fs::current_path();
    SetPath((root_ / "bin").string());
  }
  void TearDown() override {
    fs::current_path(saved_cwd_);
    if (saved_path_) {
      ::setenv("PATH", saved_path_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }

  static void SetPath(const std::string& path) { ::setenv("PATH", path.c_str(), 1); }

  // Writes an executable shell script.
  fs::path Script(const fs::path& dir, const std::string& name, const std::string& body) {
    const fs::path path = root_ / dir / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    return path;
  }

  testing::TemporaryFolder folder_{"elvano-process"};
  fs::path root_ = folder_.path();
  std::optional<std::string> saved_path_;
  fs::path saved_cwd_;
};

TEST_F(RunProgramTest, CapturesBothStreamsSeparatelyAndPassesArgumentsAsIs) {
  Script("bin", "tool", R"(for a in "$@"; do printf '[%s]' "$a"; done; echo oops >&2)");
  const auto result = RunProgram("tool", {"/NH", "two words", "", "q\"uote", "$HOME", "*"});
  ASSERT_TRUE(result.ok()) << result.detail();
  EXPECT_EQ(result.value().exit_code, 0);
  EXPECT_EQ(result.value().out, "[/NH][two words][][q\"uote][$HOME][*]");
  EXPECT_EQ(result.value().err, "oops\n");
}

TEST_F(RunProgramTest, ReadsLargeOutputOnBothStreamsWithoutBlocking) {
  // Far more than a pipe holds, on both streams at once.
  const std::string line = "a line of output of some length .........................";
  Script("bin", "noisy",
         "i=0; while [ $i -lt 4000 ]; do echo 'out " + line + "'; echo 'err " + line +
             "' >&2; i=$((i+1)); done");
  const auto result = RunProgram("noisy", {});
  ASSERT_TRUE(result.ok()) << result.detail();
  std::string expected_out;
  std::string expected_err;
  for (int i = 0; i < 4000; ++i) {
    expected_out += "out " + line + "\n";
    expected_err += "err " + line + "\n";
  }
  EXPECT_EQ(result.value().out, expected_out);
  EXPECT_EQ(result.value().err, expected_err);
}

// The account password given in ELVANO_PWD never reaches a program run here;
// the rest of the environment does, a variable whose name only starts like it
// included.
TEST_F(RunProgramTest, TheChildGetsTheEnvironmentWithoutThePassword) {
  Script("bin", "printer", R"(printf '%s|%s' "${ELVANO_PWD-unset}" "${ELVANO_PWD_HINT-unset}")");
  ::setenv("ELVANO_PWD", "pass-word-1", 1);
  ::setenv("ELVANO_PWD_HINT", "kept", 1);
  const auto result = RunProgram("printer", {});
  ::unsetenv("ELVANO_PWD");
  ::unsetenv("ELVANO_PWD_HINT");
  ASSERT_TRUE(result.ok()) << result.detail();
  EXPECT_EQ(result.value().out, "unset|kept");
}

TEST_F(RunProgramTest, StandardInputIsTheNullDevice) {
  Script("bin", "reader", "cat; echo done");
  const auto result = RunProgram("reader", {});
  ASSERT_TRUE(result.ok()) << result.detail();
  EXPECT_EQ(result.value().out, "done\n");
}

TEST_F(RunProgramTest, ReportsANonZeroExitStatusWithTheOutput) {
  Script("bin", "failing", "echo partial; exit 3");
  const auto result = RunProgram("failing", {});
  ASSERT_TRUE(result.ok()) << result.detail();
  EXPECT_EQ(result.value().exit_code, 3);
  EXPECT_EQ(result.value().out, "partial\n");
}

TEST_F(RunProgramTest, AProgramEndedBySignalFails) {
  Script("bin", "killed", "kill -KILL $$");
  EXPECT_FALSE(RunProgram("killed", {}).ok());
}

TEST_F(RunProgramTest, FailsForAMissingOrUnrunnableProgram) {
  EXPECT_FALSE(RunProgram("no-such-program", {}).ok());
  // Present but not executable.
  std::ofstream(root_ / "bin" / "plain") << "#!/bin/sh\necho hi\n";
  EXPECT_FALSE(RunProgram("plain", {}).ok());
  // A folder of that name is not a program.
  fs::create_directories(root_ / "bin" / "folder");
  EXPECT_FALSE(RunProgram("folder", {}).ok());
}

TEST_F(RunProgramTest, TakesTheFirstMatchInPathOrder) {
  Script("other", "tool", "echo other");
  Script("bin", "tool", "echo bin");
  SetPath((root_ / "other").string() + ":" + (root_ / "bin").string());
  const auto result = RunProgram("tool", {});
  ASSERT_TRUE(result.ok()) << result.detail();
  EXPECT_EQ(result.value().out, "other\n");
}

TEST_F(RunProgramTest, RejectsNamesWithAFolder) {
  Script("bin", "tool", "echo hi");
  EXPECT_FALSE(RunProgram((root_ / "bin" / "tool").string(), {}).ok());
  EXPECT_FALSE(RunProgram("bin/tool", {}).ok());
  EXPECT_FALSE(RunProgram("", {}).ok());
}

// Each case puts a program in the current folder that leaves a mark when run.
struct CurrentFolderCase {
  const char* name;
  const char* path;  // PATH, with {bin} and {work} replaced
  bool also_in_bin;
};

class CurrentFolderTest : public RunProgramTest,
                          public ::testing::WithParamInterface<CurrentFolderCase> {};

TEST_P(CurrentFolderTest, AProgramInTheCurrentFolderIsNeverRun) {
  const fs::path mark = root_ / "planted-ran";
  Script("work", "tool", "touch '" + mark.string() + "'; echo planted");
  if (GetParam().also_in_bin) Script("bin", "tool", "echo genuine");
  std::string path = GetParam().path;
  for (const auto& [key, value] : {std::pair<std::string, fs::path>{"{bin}", root_ / "bin"},
                                   std::pair<std::string, fs::path>{"{work}", root_ / "work"}}) {
    for (std::size_t at; (at = path.find(key)) != std::string::npos;) {
      path.replace(at, key.size(), value.string());
    }
  }
  SetPath(path);
  fs::current_path(root_ / "work");

  EXPECT_FALSE(RunProgram("tool", {}).ok());
  EXPECT_FALSE(fs::exists(mark));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CurrentFolderTest,
    ::testing::Values(
        // Found in PATH, but another program of that name sits in the current folder.
        CurrentFolderCase{"ShadowsTheFoundProgram", "{bin}", true},
        // Only in the current folder: not found at all.
        CurrentFolderCase{"OnlyInTheCurrentFolder", "{bin}", false},
        // Entries that stand for the current folder are skipped.
        CurrentFolderCase{"DotEntry", ".:{bin}", false},
        CurrentFolderCase{"EmptyEntry", ":{bin}", false},
        CurrentFolderCase{"TrailingEmptyEntry", "{bin}:", false},
        CurrentFolderCase{"RelativeEntry", "../work", false}),
    [](const ::testing::TestParamInfo<CurrentFolderCase>& param) { return param.param.name; });

TEST_F(RunProgramTest, RunsTheProgramWhenTheCurrentFolderIsItsPathFolder) {
  Script("bin", "tool", "echo genuine");
  fs::current_path(root_ / "bin");
  const auto result = RunProgram("tool", {});
  ASSERT_TRUE(result.ok()) << result.detail();
  EXPECT_EQ(result.value().out, "genuine\n");
}

}  // namespace
}  // namespace elvano::platform
