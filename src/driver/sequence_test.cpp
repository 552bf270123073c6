#include "driver/sequence.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "globals/globals.h"
#include "localconfig/localconfig.h"
#include "support/console_capture.h"

namespace elvano::driver {
namespace {

namespace stdfs = std::filesystem;

using testing::CaptureOutput;

// Another run holds the data directory for longer than this one waits.
TEST(RunSequence,
     ARunThatCannotHoldTheDataDirectoryInTimeEndsWithTheFolderFailureHavingSentNothing) {
  std::string root = (stdfs::temp_directory_path() / "elvano-sequence-XXXXXX").string();
  ASSERT_NE(::mkdtemp(root.data()), nullptr);
  ::setenv("PROGRAMDATA", root.c_str(), 1);
  globals::InitDataDir();
  ASSERT_EQ(globals::GetDataDir(), root + "/Elvanosafe") << "the data directory was fixed before";

  std::optional<platform::Folder> other_run{
      localconfig::LockDataDirectory(globals::GetDataDir(), std::chrono::milliseconds(0)).value()};

  RunContext run;
  run.language = "en";
  run.yes = true;
  run.mode = Mode::Scripted;
  run.request.Iduser = "alice";
  run.request.Password = platform::Secret("s3cret-Pa55 w0rd");
  run.request.Idmac = "PC-01";
  int sent = 0;
  int described = 0;
  SequenceHooks hooks;
  hooks.send = [&](const platform::HttpRequest&) -> platform::HttpOutcome {
    ++sent;
    return platform::TransportFailure{};
  };
  hooks.system_info = [&]() -> Result<sysinfo::SystemInfo> {
    ++described;
    return Error{"SYSTEM_INFO_ERROR"};
  };
  hooks.data_dir_lock_wait = std::chrono::milliseconds(200);

  int code = -1;
  auto [out, err] = CaptureOutput([&] { code = RunSequence(run, hooks); });
  EXPECT_EQ(code, 60);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "Could not create Elvanosafe directories\n");
  EXPECT_EQ(sent + described, 0);

  // Once the other run is done, the same run goes on to the registration.
  other_run.reset();
  std::tie(out, err) = CaptureOutput([&] { code = RunSequence(run, hooks); });
  EXPECT_EQ(code, 50) << out << err;
  EXPECT_EQ(described, 1);

  std::error_code ignored;
  stdfs::remove_all(root, ignored);
}

}  // namespace
}  // namespace elvano::driver
