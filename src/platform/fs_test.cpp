#include "platform/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/file_system_testing.h"

namespace elvano::platform {
namespace {

namespace stdfs = std::filesystem;
using namespace testing_support;  // NOLINT: test helpers

class FsTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (stdfs::temp_directory_path() / "elvano-fs-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    for (const auto& entry : stdfs::recursive_directory_iterator(root_, ignored)) {
      if (entry.is_directory(ignored)) ::chmod(entry.path().c_str(), 0700);
    }
    stdfs::remove_all(root_, ignored);
  }

  std::string Path(const std::string& relative) const { return (root_ / relative).string(); }

  void Put(const std::string& relative, const std::string& content) const {
    WriteBytes(Path(relative), content);
  }
  std::string Get(const std::string& relative) const { return ReadBytes(Path(relative)); }
  std::vector<std::string> Entries(const std::string& relative) const {
    return FolderEntries(Path(relative));
  }
  static unsigned Mode(const std::string& path) { return FileMode(path); }

  stdfs::path root_;
};

TEST_F(FsTest, PathKindFollowsLinksAndTreatsFailuresAsMissing) {
  Put("file", "x");
  stdfs::create_directory(Path("folder"));
  stdfs::create_symlink(Path("file"), Path("link-to-file"));
  stdfs::create_symlink(Path("folder"), Path("link-to-folder"));
  stdfs::create_symlink(Path("nowhere"), Path("dangling"));
  ::mkfifo(Path("fifo").c_str(), 0600);

  const struct {
    const char* path;
    PathKind kind;
  } cases[] = {
      {"file", PathKind::File},          {"folder", PathKind::Folder},
      {"link-to-file", PathKind::File},  {"link-to-folder", PathKind::Folder},
      {"dangling", PathKind::Missing},   {"missing", PathKind::Missing},
      {"file/below", PathKind::Missing},  // a file used as a folder
      {"fifo", PathKind::Other},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetPathKind(Path(c.path)), c.kind) << c.path;
    EXPECT_EQ(PathExists(Path(c.path)), c.kind != PathKind::Missing) << c.path;
  }
}

TEST_F(FsTest, CreateFoldersMakesParentsWithOwnerOnlyMode) {
  const mode_t saved = ::umask(0);  // modes must not depend on the umask
  const Status made = CreateFolders(Path("a/b/c"));
  ::umask(saved);
  ASSERT_TRUE(made) << made.error();
  for (const char* folder : {"a", "a/b", "a/b/c"}) {
    EXPECT_EQ(GetPathKind(Path(folder)), PathKind::Folder) << folder;
    EXPECT_EQ(Mode(Path(folder)), 0700u) << folder;
  }
  // An existing folder is success and keeps its mode.
  ::chmod(Path("a/b").c_str(), 0755);
  EXPECT_TRUE(CreateFolders(Path("a/b")));
  EXPECT_EQ(Mode(Path("a/b")), 0755u);
  EXPECT_TRUE(CreateFolders(Path("a/b/c/")));  // trailing slash
}

TEST_F(FsTest, CreateFoldersFailsOnFilesInTheWay) {
  Put("file", "x");
  for (const char* target : {"file", "file/sub", "file/sub/deeper"}) {
    const Status made = CreateFolders(Path(target));
    ASSERT_FALSE(made) << target;
    EXPECT_NE(made.error().find(Path("file")), std::string::npos) << made.error();
  }
  EXPECT_EQ(Get("file"), "x");
}

TEST_F(FsTest, CreateFoldersFailsInReadOnlyFolder) {
  stdfs::create_directory(Path("locked"));
  const std::string target = Path("locked/sub");
  EXPECT_TRUE(InReadOnlyFolder(root_, Path("locked"), [&] { return !CreateFolders(target).ok(); }));
  EXPECT_FALSE(PathExists(target));
}

TEST_F(FsTest, RestrictFolderAccessSetsOwnerOnly) {
  stdfs::create_directory(Path("open"));
  ::chmod(Path("open").c_str(), 0777);
  ASSERT_TRUE(RestrictFolderAccess(Path("open")));
  EXPECT_EQ(Mode(Path("open")), 0700u);
  EXPECT_FALSE(RestrictFolderAccess(Path("missing")));
}

TEST_F(FsTest, AtomicWriteCreatesFileWithRequestedMode) {
  const std::string bytes("line one\r\nline two\0with nul", 27);
  ASSERT_EQ(WriteFileAtomically(Path("secret"), bytes, FileAccess::OwnerOnly), WriteOutcome::Ok);
  ASSERT_EQ(WriteFileAtomically(Path("public"), "pub", FileAccess::WorldReadable),
            WriteOutcome::Ok);
  EXPECT_EQ(Get("secret"), bytes);
  EXPECT_EQ(Mode(Path("secret")), 0600u);
  EXPECT_EQ(Mode(Path("public")), 0644u);
  EXPECT_EQ(Entries(""), (std::vector<std::string>{"public", "secret"}));
}

TEST_F(FsTest, AtomicWriteReplacesLongerFileAndTightensItsMode) {
  Put("target", std::string(4096, 'o'));
  ::chmod(Path("target").c_str(), 0666);
  ASSERT_EQ(WriteFileAtomically(Path("target"), "new", FileAccess::OwnerOnly), WriteOutcome::Ok);
  EXPECT_EQ(Get("target"), "new");
  EXPECT_EQ(Mode(Path("target")), 0600u);
  ASSERT_EQ(WriteFileAtomically(Path("target"), "", FileAccess::OwnerOnly), WriteOutcome::Ok);
  EXPECT_EQ(Get("target"), "");
}

TEST_F(FsTest, AtomicWriteReplacesLinkNotItsTarget) {
  Put("elsewhere", "keep");
  stdfs::create_symlink(Path("elsewhere"), Path("target"));
  ASSERT_EQ(WriteFileAtomically(Path("target"), "new", FileAccess::OwnerOnly), WriteOutcome::Ok);
  EXPECT_EQ(Get("elsewhere"), "keep");
  EXPECT_FALSE(stdfs::is_symlink(Path("target")));
  EXPECT_EQ(Get("target"), "new");
}

TEST_F(FsTest, AtomicWriteCreationFailures) {
  Put("file", "x");
  stdfs::create_directories(Path("folder/inner"));
  stdfs::create_directory(Path("empty-folder"));
  for (const char* target : {"missing-folder/target", "file/target", "folder", "empty-folder"}) {
    EXPECT_EQ(WriteFileAtomically(Path(target), "data", FileAccess::OwnerOnly),
              WriteOutcome::CreateFailed)
        << target;
  }
  EXPECT_EQ(Entries(""), (std::vector<std::string>{"empty-folder", "file", "folder"}));
  EXPECT_EQ(Entries("folder"), std::vector<std::string>{"inner"});
  EXPECT_TRUE(Entries("empty-folder").empty());
}

TEST_F(FsTest, AtomicWriteInReadOnlyFolderIsCreationFailure) {
  stdfs::create_directory(Path("locked"));
  Put("locked/target", "old");
  const std::string target = Path("locked/target");
  EXPECT_TRUE(InReadOnlyFolder(root_, Path("locked"), [&] {
    return WriteFileAtomically(target, "data", FileAccess::OwnerOnly) == WriteOutcome::CreateFailed;
  }));
  EXPECT_EQ(Get("locked/target"), "old");
  EXPECT_EQ(Entries("locked"), std::vector<std::string>{"target"});
}

TEST_F(FsTest, AtomicWriteFailureKeepsOldContentAndLeavesNoTemporaryFile) {
  Put("target", "old content");
  WriteOutcome outcome;
  {
    FileSizeLimit limit(64);
    outcome = WriteFileAtomically(Path("target"), std::string(1000, 'n'), FileAccess::OwnerOnly);
  }
  EXPECT_EQ(outcome, WriteOutcome::WriteFailed);
  EXPECT_EQ(Get("target"), "old content");
  EXPECT_EQ(Entries(""), std::vector<std::string>{"target"});
}

TEST_F(FsTest, RemoveFileAndEmptyFolder) {
  Put("file", "x");
  stdfs::create_directory(Path("empty"));
  stdfs::create_directory(Path("full"));
  Put("full/inside", "x");

  EXPECT_TRUE(RemoveFile(Path("file")));
  EXPECT_FALSE(PathExists(Path("file")));
  EXPECT_FALSE(RemoveFile(Path("file")));
  EXPECT_FALSE(RemoveFile(Path("empty")));  // not a file
  EXPECT_TRUE(RemoveEmptyFolder(Path("empty")));
  EXPECT_FALSE(PathExists(Path("empty")));
  EXPECT_FALSE(RemoveEmptyFolder(Path("empty")));
  EXPECT_FALSE(RemoveEmptyFolder(Path("full")));
  EXPECT_EQ(Get("full/inside"), "x");
}

TEST_F(FsTest, ReadWholeFile) {
  std::string big(200000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 256);
  Put("big", big);
  Put("empty", "");
  stdfs::create_directory(Path("folder"));

  Result<std::string> read = ReadWholeFile(Path("big"), big.size());
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read.value(), big);
  read = ReadWholeFile(Path("empty"), 0);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read.value(), "");
  EXPECT_FALSE(ReadWholeFile(Path("folder"), 100));
  EXPECT_FALSE(ReadWholeFile(Path("missing"), 100));
}

TEST_F(FsTest, ReadWholeFileKeepsItsBoundByReading) {
  const std::string text(100000, 'x');
  Put("text", text);
  // /dev/zero reports no size and never ends.
  struct Case {
    std::string path;
    std::size_t max_bytes;
    bool ok;
  };
  for (const Case& c : {Case{Path("text"), text.size(), true},
                        Case{Path("text"), text.size() - 1, false}, Case{Path("text"), 0, false},
                        Case{"/dev/zero", 70000, false}, Case{"/dev/null", 0, true}}) {
    SCOPED_TRACE(c.path + " within " + std::to_string(c.max_bytes));
    const Result<std::string> read = ReadWholeFile(c.path, c.max_bytes);
    EXPECT_EQ(read.ok(), c.ok);
    if (read.ok()) {
      EXPECT_EQ(read.value(), c.path == "/dev/null" ? "" : text);
    }
  }
}

}  // namespace
}  // namespace elvano::platform
