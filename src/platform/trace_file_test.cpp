#include "platform/trace_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/file_system_testing.h"

namespace elvano::platform {
namespace {

namespace stdfs = std::filesystem;
using namespace elvano::testing;  // NOLINT: test helpers

class TraceFileTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& relative) const {
    return (folder_.path() / relative).string();
  }

  TemporaryFolder folder_{"elvano-trace-file"};
};

TEST_F(TraceFileTest, ANewFileIsOwnerOnlyWhateverTheUmask) {
  const mode_t saved = ::umask(0);
  Result<TraceFile> file = TraceFile::Open(Path("trace"));
  ::umask(saved);
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(FileMode(Path("trace")), 0600u);
}

TEST_F(TraceFileTest, AnExistingFileIsAppendedTo) {
  WriteBytes(Path("trace"), "earlier\n");
  {
    Result<TraceFile> file = TraceFile::Open(Path("trace"));
    ASSERT_TRUE(file) << file.error();
    EXPECT_TRUE(file.value().Append("one\n"));
    EXPECT_TRUE(file.value().Append("two\n"));
  }
  Result<TraceFile> again = TraceFile::Open(Path("trace"));
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again.value().Append("three\n"));
  EXPECT_EQ(ReadBytes(Path("trace")), "earlier\none\ntwo\nthree\n");
}

// Every entry that is not a regular file of its own is refused, and what a
// link names is left untouched.
TEST_F(TraceFileTest, ARefusedEntryIsNeverWrittenThrough) {
  WriteBytes(Path("target"), "kept");
  stdfs::create_symlink(Path("target"), Path("link"));
  stdfs::create_symlink(Path("missing"), Path("dangling"));
  stdfs::create_directory(Path("folder"));
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    const char* expected_reason;
  };
  const Case cases[] = {
      {"link", "Too many levels of symbolic links"},
      {"dangling", "Too many levels of symbolic links"},
      {"folder", "Is a directory"},
      {"fifo", "No such device or address"},  // no reader: refused at once
      {"no-such-folder/trace", "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<TraceFile> file = TraceFile::Open(Path(c.name));
    ASSERT_FALSE(file);
    EXPECT_NE(file.error().find(Path(c.name)), std::string::npos) << file.error();
    EXPECT_NE(file.error().find(c.expected_reason), std::string::npos) << file.error();
  }
  EXPECT_EQ(ReadBytes(Path("target")), "kept");
  EXPECT_FALSE(stdfs::exists(Path("missing")));
}

// A FIFO that has a reader would open; it is still refused, without a wait.
TEST_F(TraceFileTest, AFifoWithAReaderIsRefusedWithoutBlocking) {
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  const int reader = ::open(Path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const auto start = std::chrono::steady_clock::now();
  Result<TraceFile> file = TraceFile::Open(Path("fifo"));
  const auto took = std::chrono::steady_clock::now() - start;
  ::close(reader);
  ASSERT_FALSE(file);
  EXPECT_NE(file.error().find("not a regular file"), std::string::npos) << file.error();
  EXPECT_LT(took, std::chrono::seconds(10));  // a hang, not a timing
}

TEST_F(TraceFileTest, AWriteTheSystemRefusesIsReported) {
  Result<TraceFile> file = TraceFile::Open(Path("trace"));
  ASSERT_TRUE(file) << file.error();
  ASSERT_TRUE(file.value().Append("first\n"));
  {
    FileSizeLimit limit(8);
    EXPECT_FALSE(file.value().Append("a line longer than the limit\n"));
  }
  EXPECT_TRUE(file.value().Append("later\n"));
}

TEST_F(TraceFileTest, AMovedFromFileWritesNothing) {
  Result<TraceFile> file = TraceFile::Open(Path("trace"));
  ASSERT_TRUE(file) << file.error();
  TraceFile moved = std::move(file).value();
  EXPECT_TRUE(moved.Append("kept\n"));
  TraceFile other = std::move(moved);
  EXPECT_FALSE(moved.Append("lost\n"));  // NOLINT: checking the moved-from state
  EXPECT_EQ(ReadBytes(Path("trace")), "kept\n");
}

}  // namespace
}  // namespace elvano::platform
