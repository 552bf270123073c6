/*
 * Tests TraceFile::Open and Append on POSIX. Each test gets a fresh temporary folder through the
 * fixture, opens a path under it, and checks the Result's truth, the text of detail(), the file's
 * bytes and its permission bits. The cases cover several behaviours: owner-only creation whatever
 * the umask, appending across reopenings, and refusal of links, folders, FIFOs, hard-linked or
 * foreign files and kept-off paths. They also check that a cut or partly written line is repaired,
 * and that a moved-from TraceFile writes nothing.
 */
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

// Every path a test touches lies under its own TemporaryFolder, so tests cannot see each other's
// files.
class TraceFileTest : public ::testing::Test {
 protected:
  // Joins a relative name onto the folder, so "no-such-folder/trace" gives a path whose parent
  // does not exist.
  std::string Path(const std::string& relative) const {
    return (folder_.path() / relative).string();
  }

  TemporaryFolder folder_{"elvano-trace-file"};
};

TEST_F(TraceFileTest, ANewFileIsOwnerOnlyWhateverTheUmask) {
  // With the umask cleared nothing masks the permission bits, so the 0600 checked below can only
  // come from Open itself.
  const mode_t saved = ::umask(0);
  Result<TraceFile> file = TraceFile::Open(Path("trace"));
  ::umask(saved);
  // The umask is put back before any assertion can return early, so later tests run with the saved
  // one.
  ASSERT_TRUE(file) << file.detail();
  EXPECT_EQ(FileMode(Path("trace")), 0600u);
}

TEST_F(TraceFileTest, AnExistingFileIsAppendedTo) {
  // The file already holds a line, so Open must append to it and not truncate it.
  WriteBytes(Path("trace"), "earlier\n");
  {
    Result<TraceFile> file = TraceFile::Open(Path("trace"));
    ASSERT_TRUE(file) << file.detail();
    EXPECT_TRUE(file.value().Append("one\n"));
    EXPECT_TRUE(file.value().Append("two\n"));
  }
  // The inner scope has closed the first TraceFile, so this second Open must see the two lines
  // already appended.
  Result<TraceFile> again = TraceFile::Open(Path("trace"));
  ASSERT_TRUE(again) << again.detail();
  EXPECT_TRUE(again.value().Append("three\n"));
  EXPECT_EQ(ReadBytes(Path("trace")), "earlier\none\ntwo\nthree\n");
}

// Every entry that is not a regular file of its own is refused, and what a
// link names is left untouched.
TEST_F(TraceFileTest, ARefusedEntryIsNeverWrittenThrough) {
  WriteBytes(Path("target"), "kept");
  // A link to a real file: it must be refused and the target must still read "kept" afterwards.
  stdfs::create_symlink(Path("target"), Path("link"));
  // A dangling link: Open must not create "missing" through it, which the last check confirms.
  stdfs::create_symlink(Path("missing"), Path("dangling"));
  stdfs::create_directory(Path("folder"));
  // A FIFO with no reader, refused by Open's own "not a regular file" text rather than by a system
  // error.
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    const char* expected_reason;
  };
  // The link cases expect the system's text for ELOOP. The other three cases expect Open's own
  // wording or the system's text for the cause.
  const Case cases[] = {
      {"link", "Too many levels of symbolic links"},
      {"dangling", "Too many levels of symbolic links"},
      {"folder", "Is a directory"},
      {"fifo", "not a regular file"},  // refused at once, reader or not
      {"no-such-folder/trace", "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<TraceFile> file = TraceFile::Open(Path(c.name));
    ASSERT_FALSE(file);
    // Each refusal names the path as well as the reason, so a failure can be traced to its entry.
    EXPECT_NE(file.detail().find(Path(c.name)), std::string::npos) << file.detail();
    EXPECT_NE(file.detail().find(c.expected_reason), std::string::npos) << file.detail();
  }
  EXPECT_EQ(ReadBytes(Path("target")), "kept");
  EXPECT_FALSE(stdfs::exists(Path("missing")));
}

// A FIFO that has a reader would open; it is still refused, without a wait.
TEST_F(TraceFileTest, AFifoWithAReaderIsRefusedWithoutBlocking) {
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  // Opening the read end with O_NONBLOCK returns at once even with no writer. That gives the FIFO
  // a reader, so a write open on it would no longer fail by itself.
  const int reader = ::open(Path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const auto start = std::chrono::steady_clock::now();
  Result<TraceFile> file = TraceFile::Open(Path("fifo"));
  const auto took = std::chrono::steady_clock::now() - start;
  ::close(reader);
  // The reader is closed before the first assertion, so an early return leaks no descriptor.
  ASSERT_FALSE(file);
  EXPECT_NE(file.detail().find("not a regular file"), std::string::npos) << file.detail();
  EXPECT_LT(took, std::chrono::seconds(10));  // a hang, not a timing
}

// A line the system takes only part of is taken back: the next line does not
// glue to a cut one.
TEST_F(TraceFileTest, AWriteTheSystemRefusesIsReportedAndLeavesNoCutLine) {
  Result<TraceFile> file = TraceFile::Open(Path("trace"));
  ASSERT_TRUE(file) << file.detail();
  ASSERT_TRUE(file.value().Append("first\n"));
  {
    // "first\n" already takes 6 bytes, so a 16-byte cap leaves room for 10 of this line's 29
    // bytes, and the system may take only part of it. The cap lasts for this scope.
    FileSizeLimit limit(16);
    EXPECT_FALSE(file.value().Append("a line longer than the limit\n"));
  }
  // Whatever part of the refused line reached the file has been removed again.
  EXPECT_EQ(ReadBytes(Path("trace")), "first\n");
  // Once the cap has gone, appends work again and start on a clean line.
  EXPECT_TRUE(file.value().Append("later\n"));
  EXPECT_EQ(ReadBytes(Path("trace")), "first\nlater\n");
}

TEST_F(TraceFileTest, AFileWhoseLastLineWasCutGetsALineEndFirst) {
  // The existing content ends in the middle of a line, with no final line feed.
  WriteBytes(Path("trace"), "whole\n{\"t_ms\":1,\"ev");
  {
    Result<TraceFile> file = TraceFile::Open(Path("trace"));
    ASSERT_TRUE(file) << file.detail();
    EXPECT_TRUE(file.value().Append("next\n"));
    EXPECT_TRUE(file.value().Append("after\n"));
  }
  // A single line end is added before the first append only; the second append follows directly.
  EXPECT_EQ(ReadBytes(Path("trace")), "whole\n{\"t_ms\":1,\"ev\nnext\nafter\n");
}

TEST_F(TraceFileTest, AnExistingFileOfOursIsMadePrivate) {
  WriteBytes(Path("trace"), "earlier\n");
  // The file is widened to 0644 first, so the later 0600 shows that Open narrows an existing file
  // it owns.
  ASSERT_EQ(::chmod(Path("trace").c_str(), 0644), 0);
  Result<TraceFile> file = TraceFile::Open(Path("trace"));
  ASSERT_TRUE(file) << file.detail();
  EXPECT_EQ(FileMode(Path("trace")), 0600u);
}

// A file with another name elsewhere (a hard link to a file the trace must
// not touch) is refused, whoever runs; so is another user's file, where a
// test can make one.
TEST_F(TraceFileTest, AFileWithAnotherLinkOrOwnerIsRefusedAndLeftAsItWas) {
  WriteBytes(Path("guarded"), "root only\n");
  ASSERT_EQ(::chmod(Path("guarded").c_str(), 0600), 0);
  // A hard link raises the link count to 2, which Open must refuse whoever runs the test.
  ASSERT_EQ(::link(Path("guarded").c_str(), Path("linked").c_str()), 0);
  Result<TraceFile> linked = TraceFile::Open(Path("linked"));
  ASSERT_FALSE(linked);
  EXPECT_NE(linked.detail().find("more than one link"), std::string::npos) << linked.detail();
  // The refused open wrote nothing through the second name.
  EXPECT_EQ(ReadBytes(Path("guarded")), "root only\n");
  // Handing a file to another user needs root, so without it only the hard-link half runs.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  WriteBytes(Path("theirs"), "theirs\n");
  ASSERT_EQ(::chmod(Path("theirs").c_str(), 0644), 0);
  ASSERT_EQ(::chown(Path("theirs").c_str(), kNobody, kNobody), 0);
  Result<TraceFile> theirs = TraceFile::Open(Path("theirs"));
  ASSERT_FALSE(theirs);
  EXPECT_NE(theirs.detail().find("belongs to another user"), std::string::npos) << theirs.detail();
  EXPECT_EQ(ReadBytes(Path("theirs")), "theirs\n");
  // The mode is still 0644, so Open refused the file before changing its rights.
  EXPECT_EQ(FileMode(Path("theirs")), 0644u);
}

// The configuration file and the data folder are told by what they are, not
// by their spelling; a missing one is not made by the trace either.
TEST_F(TraceFileTest, TheConfigurationAndTheDataFolderAreKeptOff) {
  WriteBytes(Path("conf.json"), "{}");
  stdfs::create_directories(Path("pd/Elvanosafe/config"));
  stdfs::create_directory_symlink(Path("pd"), Path("pd-link"));
  stdfs::create_directory(Path("beside"));
  // One existing and one missing configuration file, one existing data folder and one,
  // pd2/Elvanosafe, whose parent does not exist yet.
  const TraceKeptOff kept{.files = {Path("conf.json"), Path("missing.json")},
                          .folders = {Path("pd/Elvanosafe"), Path("pd2/Elvanosafe")}};
  // pd2 is made after `kept` is built, so Open finds the parent present while the data folder
  // itself is still missing.
  stdfs::create_directory(Path("pd2"));
  struct Case {
    const char* name;
    std::string path;
    const char* reason;  // empty: opened
  };
  // The paths use "..", "./" and a folder link, so a match must come from what a path names and
  // not from its text. The last two entries lie beside kept-off places and must open.
  const Case cases[] = {
      {"the configuration, spelled another way", Path("beside/../conf.json"),
       "is the configuration file"},
      {"a missing configuration", Path("./missing.json"), "is the configuration file"},
      {"in the data folder, through a link", Path("pd-link/Elvanosafe/config/trace"),
       "lies in the data folder"},
      {"in the data folder", Path("pd/Elvanosafe/trace"), "lies in the data folder"},
      {"where a missing data folder will be made", Path("pd2/./Elvanosafe"),
       "is where the data folder"},
      {"beside the data folder", Path("pd/trace"), ""},
      {"beside the configuration", Path("beside/trace"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<TraceFile> file = TraceFile::Open(c.path, kept);
    if (*c.reason == '\0') {
      EXPECT_TRUE(file) << file.detail();
      continue;
    }
    ASSERT_FALSE(file);
    EXPECT_NE(file.detail().find(c.reason), std::string::npos) << file.detail();
  }
  // Every refused path was left untouched: nothing was created for the missing configuration file
  // or the missing data folder.
  EXPECT_EQ(ReadBytes(Path("conf.json")), "{}");
  EXPECT_FALSE(stdfs::exists(Path("missing.json")));
  EXPECT_FALSE(stdfs::exists(Path("pd/Elvanosafe/trace")));
  EXPECT_FALSE(stdfs::exists(Path("pd2/Elvanosafe")));
}

TEST_F(TraceFileTest, AMovedFromFileWritesNothing) {
  Result<TraceFile> file = TraceFile::Open(Path("trace"));
  ASSERT_TRUE(file) << file.detail();
  // Moving out of the Result gives a TraceFile that owns the open file.
  TraceFile moved = std::move(file).value();
  EXPECT_TRUE(moved.Append("kept\n"));
  // After this move `moved` has no file, so its Append returns false and the file keeps only
  // "kept\n".
  TraceFile other = std::move(moved);
  EXPECT_FALSE(moved.Append("lost\n"));  // NOLINT: checking the moved-from state
  EXPECT_EQ(ReadBytes(Path("trace")), "kept\n");
}

}  // namespace
}  // namespace elvano::platform
