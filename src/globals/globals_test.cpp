/*
 * Checks the path joining, how the data directory and its legacy files follow from the two
 * environment values, the environment reader, and that the process-wide paths are fixed only once.
 * JoinPath and ComputeDataPaths have no state and are tested from tables. Only the last test
 * touches process state, because after it fixes the paths they cannot change for any later test.
 */
#include "globals/globals.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/env.h"

namespace elvano::globals {
namespace {

// Traced: in {"a", "../..", "b"} the first ".." drops a, and the second stays because nothing is
// left before it in a relative path, giving "../b". {"a", ".."} cleans to nothing and so gives
// ".". {"", ""} joins nothing and stays empty. Backslash cases show that "..\\" is not an element
// and is never cleaned.
TEST(JoinPathTest, CleansLexically) {
  const struct {
    std::initializer_list<std::string_view> elements;
    const char* joined;
  } cases[] = {
      {{"a", "b"}, "a/b"},
      {{"a/", "b"}, "a/b"},
      {{"a//b", "", "c/"}, "a/b/c"},
      {{"/a/./b", ".", "c"}, "/a/b/c"},
      {{"a/b", "..", "c"}, "a/c"},
      {{"..", "a"}, "../a"},
      {{"../..", "..", "a"}, "../../../a"},
      {{"a", "../..", "b"}, "../b"},
      {{"/..", "a"}, "/a"},
      {{"/", ""}, "/"},
      {{"a", ".."}, "."},
      {{"", ""}, ""},
      {{"C:\\x\\", "y"}, "C:\\x\\/y"},
      {{"C:\\x\\..\\", "y"}, "C:\\x\\..\\/y"},
  };
  for (const auto& c : cases) {
    std::string shown;
    // Each element goes in brackets in the failure message so that empty elements show, e.g. [/][]
    // for the root case.
    for (std::string_view e : c.elements) shown += "[" + std::string(e) + "]";
    EXPECT_EQ(JoinPath(c.elements), c.joined) << shown;
  }
}

struct DataDirCase {
  const char* name;
  const char* programdata;
  const char* allusersprofile;
  const char* data_dir;
};

class DataDirTest : public testing::TestWithParam<DataDirCase> {};

// Every legacy file sits in the config folder under the data directory the case expects, so the
// same four suffix checks hold for each case.
TEST_P(DataDirTest, LocatesDataDirectoryAndLegacyFiles) {
  const DataDirCase& c = GetParam();
  const DataPaths paths = ComputeDataPaths(c.programdata, c.allusersprofile);
  EXPECT_EQ(paths.data_dir, c.data_dir);
  const std::string dir = c.data_dir;
  EXPECT_EQ(paths.legacy_auth_file, dir + "/config/auth.conf");
  EXPECT_EQ(paths.legacy_private_key, dir + "/config/sshkey");
  EXPECT_EQ(paths.legacy_public_key, dir + "/config/sshkey.pub");
  EXPECT_EQ(paths.legacy_backup_config, dir + "/config/synch.conf");
}

// A non-empty PROGRAMDATA wins and ALLUSERSPROFILE is ignored. An empty one falls back to
// ALLUSERSPROFILE plus Application Data, and two empty values leave a relative path. In "Dot", "."
// joined with the folder cleans to just "Elvanosafe". The lambda turns each case name into the
// test name, so names must be unique and usable as identifiers.
INSTANTIATE_TEST_SUITE_P(
    Environment, DataDirTest,
    testing::Values(
        DataDirCase{"ProgramData", "C:\\ProgramData", "C:\\ignored", "C:\\ProgramData/Elvanosafe"},
        DataDirCase{"TrailingSlashDropped", "C:/ProgramData/", "", "C:/ProgramData/Elvanosafe"},
        DataDirCase{"TrailingBackslashKept", "C:\\ProgramData\\", "",
                    "C:\\ProgramData\\/Elvanosafe"},
        DataDirCase{"PosixProgramData", "/var/lib//elvano/./x/..", "",
                    "/var/lib/elvano/Elvanosafe"},
        DataDirCase{"AllUsersProfile", "", "C:\\Documents and Settings\\All Users",
                    "C:\\Documents and Settings\\All Users/Application Data/Elvanosafe"},
        DataDirCase{"AllUsersProfileTrailingSlash", "", "/srv/all/",
                    "/srv/all/Application Data/Elvanosafe"},
        DataDirCase{"NeitherSet", "", "", "Application Data/Elvanosafe"},
        DataDirCase{"Relative", "data", "", "data/Elvanosafe"},
        DataDirCase{"Root", "/", "", "/Elvanosafe"}, DataDirCase{"Dot", ".", "", "Elvanosafe"},
        DataDirCase{"UnicodeKept",
                    "C:\\Donn\xC3\xA9"
                    "es",
                    "",
                    "C:\\Donn\xC3\xA9"
                    "es/Elvanosafe"}),
    [](const testing::TestParamInfo<DataDirCase>& param) { return std::string(param.param.name); });

// The variable is removed again at the end so that no later test sees it.
TEST(GetEnvTest, TellsUnsetFromEmpty) {
  ::unsetenv("ELVANO_TEST_VARIABLE");
  EXPECT_EQ(platform::GetEnv("ELVANO_TEST_VARIABLE"), std::nullopt);
  ::setenv("ELVANO_TEST_VARIABLE", "", 1);
  EXPECT_EQ(platform::GetEnv("ELVANO_TEST_VARIABLE"), std::optional<std::string>(""));
  ::setenv("ELVANO_TEST_VARIABLE", "va l\xC3\xA9ue", 1);
  EXPECT_EQ(platform::GetEnv("ELVANO_TEST_VARIABLE"), std::optional<std::string>("va l\xC3\xA9ue"));
  ::unsetenv("ELVANO_TEST_VARIABLE");
}

// The one test in this program that fixes the process-wide paths.
TEST(DataDirInitTest, FixedFromEnvironmentAtInitAndNeverChanged) {
  ::setenv("PROGRAMDATA", "", 1);
  ::setenv("ALLUSERSPROFILE", "/all/users/", 1);
  // PROGRAMDATA is set but empty, so the paths come from ALLUSERSPROFILE, whose trailing slash is
  // cleaned away.
  InitDataDir();
  EXPECT_EQ(GetDataDir(), "/all/users/Application Data/Elvanosafe");
  EXPECT_EQ(GetLegacyAuthFilePath(), "/all/users/Application Data/Elvanosafe/config/auth.conf");
  EXPECT_EQ(GetLegacyPrivateKeyPath(), "/all/users/Application Data/Elvanosafe/config/sshkey");
  EXPECT_EQ(GetLegacyPublicKeyPath(), "/all/users/Application Data/Elvanosafe/config/sshkey.pub");
  EXPECT_EQ(GetLegacyBackupConfigFilePath(),
            "/all/users/Application Data/Elvanosafe/config/synch.conf");

  ::setenv("PROGRAMDATA", "/changed", 1);
  // PROGRAMDATA is now non-empty and would win on a fresh computation. The unchanged result shows
  // that this second call recomputed nothing.
  InitDataDir();
  EXPECT_EQ(GetDataDir(), "/all/users/Application Data/Elvanosafe");
}

}  // namespace
}  // namespace elvano::globals
