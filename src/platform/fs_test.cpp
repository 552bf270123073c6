/*
 * Tests the POSIX files facility with gtest. Each FsTest gets its own temporary folder, builds
 * files, links, FIFOs, modes and held locks in it with std::filesystem and raw system calls, then
 * calls the facility and checks the outcome code, the detail text, the folder's entries and the
 * resulting modes. FolderFileTest adds a Folder "f" opened in SetUp for the write and remove
 * cases. Tests that change the umask or set internal::g_after_folder_made put it back right after
 * the call under test, so that later tests see neither. Cases that need another user's file run
 * only as root.
 */
#include "platform/fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs_internal.h"
#include "support/file_system_testing.h"

namespace elvano::platform {
namespace {

namespace stdfs = std::filesystem;
using namespace elvano::testing;  // NOLINT: test helpers

// "ok", or the failure's code: one value to compare.
std::string Outcome(const Status& status) { return status ? "ok" : status.error(); }

class FsTest : public ::testing::Test {
 protected:
  // Builds absolute paths under root_, so Path("a/b") is root_/a/b, the form the facility's error
  // details name.
  std::string Path(const std::string& relative) const { return (root_ / relative).string(); }

  void Put(const std::string& relative, const std::string& content) const {
    WriteBytes(Path(relative), content);
  }
  std::string Get(const std::string& relative) const { return ReadBytes(Path(relative)); }
  std::vector<std::string> Entries(const std::string& relative) const {
    return FolderEntries(Path(relative));
  }
  static unsigned Mode(const std::string& path) { return FileMode(path); }

  // Declared before root_ so that it is built first, since root_ is read from it and members are
  // initialized in declaration order.
  TemporaryFolder folder_{"elvano-fs"};
  stdfs::path root_ = folder_.path();
};

// GetPathKind uses stat, which follows links; a dangling link and a path through a file both fail
// stat and so read as Missing, and a FIFO is neither regular nor a folder.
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
  // With umask 0 nothing is taken from mkdirat's 0700, so the check below pins 0700 exactly rather
  // than something wider.
  const mode_t saved = ::umask(0);  // modes must not depend on the umask
  const Status made = CreateFolders(Path("a/b/c"));
  ::umask(saved);
  ASSERT_TRUE(made) << made.detail();
  for (const char* folder : {"a", "a/b", "a/b/c"}) {
    EXPECT_EQ(GetPathKind(Path(folder)), PathKind::Folder) << folder;
    EXPECT_EQ(Mode(Path(folder)), 0700u) << folder;
  }
  // An existing folder is success and keeps its mode.
  ::chmod(Path("a/b").c_str(), 0755);
  // CreateFolders stats the whole path first and returns at once for an existing folder, before
  // any fchmod, so the 0755 set above stays.
  EXPECT_TRUE(CreateFolders(Path("a/b")));
  EXPECT_EQ(Mode(Path("a/b")), 0755u);
  EXPECT_TRUE(CreateFolders(Path("a/b/c/")));  // trailing slash
  // The doubled slash yields no empty element and "a//b/." already exists, so the walk back stops
  // there and only d is made.
  EXPECT_TRUE(CreateFolders(Path("a//b/./d")));
  EXPECT_EQ(GetPathKind(Path("a/b/d")), PathKind::Folder);
  // Existing parents reached through a link are followed.
  stdfs::create_directory_symlink(Path("a"), Path("via-link"));
  // stat follows the link, so the walk back stops at via-link/b and the start is opened through
  // it; only e is made, and it lands in a/b.
  EXPECT_TRUE(CreateFolders(Path("via-link/b/e")));
  EXPECT_EQ(GetPathKind(Path("a/b/e")), PathKind::Folder);
}

TEST_F(FsTest, CreateFoldersFailsOnFilesInTheWay) {
  Put("file", "x");
  // For "file" the first stat succeeds on a non-folder (EEXIST); for the deeper paths stat fails
  // with something other than ENOENT and is returned at once; each detail holds the full path,
  // which begins with Path("file").
  for (const char* target : {"file", "file/sub", "file/sub/deeper"}) {
    const Status made = CreateFolders(Path(target));
    ASSERT_FALSE(made) << target;
    EXPECT_NE(made.detail().find(Path("file")), std::string::npos) << made.detail();
  }
  EXPECT_EQ(Get("file"), "x");
}

TEST_F(FsTest, CreateFoldersFailsInReadOnlyFolder) {
  stdfs::create_directory(Path("locked"));
  const std::string target = Path("locked/sub");
  EXPECT_TRUE(InReadOnlyFolder(root_, Path("locked"), [&] { return !CreateFolders(target).ok(); }));
  EXPECT_FALSE(PathExists(target));
}

// Each level is made and opened relative to the one before, so every mkdirat gets a single
// element's name however deep the path is.
TEST_F(FsTest, CreateFoldersWalksDeepPathsWithoutRecursion) {
  // Many levels within the system's path limit are all made.
  std::string relative = "d";
  for (int i = 0; i < 300; ++i) relative += "/d";
  ASSERT_TRUE(CreateFolders(Path(relative)));
  EXPECT_EQ(GetPathKind(Path(relative)), PathKind::Folder);
  // Far more levels than any system takes: a plain failure, nothing made.
  std::string deep = Path("deep");
  for (int i = 0; i < 60000; ++i) deep += "/x";
  // The path exceeds the system's path limit, so the first stat fails with ENAMETOOLONG rather
  // than ENOENT and the call returns before any mkdirat.
  const Status made = CreateFolders(deep);
  ASSERT_FALSE(made);
  EXPECT_FALSE(PathExists(Path("deep")));
}

// The moment between making a folder and tightening it: the folder just made
// is swapped for a link to a folder that is not ours.
TEST_F(FsTest, CreateFoldersNeverTightensALinkSwappedInForAFolderItMade) {
  stdfs::create_directory(Path("theirs"));
  ::chmod(Path("theirs").c_str(), 0755);
  // Static because the hook is a plain function pointer: only a capture-less lambda converts to
  // it, so the data must be reachable without capture.
  static std::string swapped;
  static std::string target;
  swapped = Path("a/b");
  target = Path("theirs");
  // Runs right after mkdirat made a/b and before the O_NOFOLLOW openat of it; the link put in its
  // place makes that openat fail with ELOOP, reported as ENOTDIR, so neither fchmod nor mkdirat of
  // c reaches theirs.
  internal::g_after_folder_made = [](const std::string& made) {
    if (made != swapped) return;
    ::rmdir(made.c_str());
    ::symlink(target.c_str(), made.c_str());
  };
  const Status made = CreateFolders(Path("a/b/c"));
  // Reset before any check so that no later CreateFolders call runs this hook.
  internal::g_after_folder_made = nullptr;

  EXPECT_FALSE(made);
  EXPECT_EQ(Mode(Path("theirs")), 0755u);
  EXPECT_TRUE(Entries("theirs").empty());
  // a was made and tightened through its own handle before the swap happened.
  EXPECT_EQ(Mode(Path("a")), 0700u);
}

// Folders held open -------------------------------------------------------

TEST_F(FsTest, FolderOpenCreatesOrOpensARealFolder) {
  const mode_t saved = ::umask(0);
  // Folder::Open with create makes the folder by mkdirat 0700; umask 0 keeps all of those bits.
  Result<Folder> made = Folder::Open(root_.string(), "new", /*create=*/true);
  ::umask(saved);
  ASSERT_TRUE(made) << made.detail();
  EXPECT_EQ(made.value().path(), Path("new"));
  EXPECT_EQ(Mode(Path("new")), 0700u);
  Result<Folder> child = made.value().OpenChild("child", /*create=*/true);
  ASSERT_TRUE(child) << child.detail();
  EXPECT_EQ(child.value().path(), Path("new/child"));
  EXPECT_TRUE(stdfs::is_directory(Path("new/child")));
  // Opening again finds the same folders, without creating anything.
  EXPECT_TRUE(Folder::Open(root_.string(), "new", /*create=*/false));
  EXPECT_TRUE(made.value().OpenChild("child", /*create=*/false));
  EXPECT_EQ(Entries("new"), std::vector<std::string>{"child"});
}

TEST_F(FsTest, FolderOpenRefusesLinksFilesAndMissingEntries) {
  stdfs::create_directory(Path("real"));
  Put("real/inside", "keep");
  Put("file", "x");
  stdfs::create_directory_symlink(Path("real"), Path("link"));
  stdfs::create_directory_symlink(Path("nowhere"), Path("dangling"));
  const struct {
    const char* name;
    bool create;
  } cases[] = {
      {"link", false}, {"link", true},     {"dangling", false}, {"dangling", true}, {"file", false},
      {"file", true},  {"missing", false}, {"..", true},        {"a/b", true},      {"", true},
  };
  // Links fail the O_NOFOLLOW open, even with create (mkdirat on a dangling link gives EEXIST), so
  // "nowhere" is never made; a file fails O_DIRECTORY; "..", "a/b" and "" fail IsPlainName before
  // any system call.
  for (const auto& c : cases) {
    EXPECT_FALSE(Folder::Open(root_.string(), c.name, c.create)) << c.name << " " << c.create;
  }
  // The root is opened from its parent, so OpenChild below goes through openFolderAt with the
  // root's own handle.
  Result<Folder> root =
      Folder::Open(root_.parent_path().string(), root_.filename().string(), false);
  ASSERT_TRUE(root) << root.detail();
  EXPECT_FALSE(root.value().OpenChild("link", /*create=*/true));
  EXPECT_EQ(Entries("real"), std::vector<std::string>{"inside"});
  EXPECT_FALSE(PathExists(Path("nowhere")));
  EXPECT_FALSE(PathExists(Path("missing")));
}

TEST_F(FsTest, MakePrivateTightensAnOpenFolderAndTakesItOver) {
  stdfs::create_directory(Path("open"));
  Put("open/inside", "x");
  ::chmod(Path("open").c_str(), 0777);
  const bool as_root = ::geteuid() == 0;
  // As root the folder is handed to nobody first, so MakePrivate's fchown step runs too; otherwise
  // only its fchmod step changes anything.
  if (as_root) {
    ASSERT_EQ(::chown(Path("open").c_str(), kNobody, kNobody), 0);
  }
  Result<Folder> folder = Folder::Open(root_.string(), "open", false);
  ASSERT_TRUE(folder) << folder.detail();
  ASSERT_TRUE(folder.value().MakePrivate());
  EXPECT_EQ(Mode(Path("open")), 0700u);
  struct stat st {};
  ASSERT_EQ(::stat(Path("open").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(Get("open/inside"), "x");
}

TEST_F(FsTest, FolderKeepsWorkingOnTheFolderItOpenedWhenALinkTakesItsPlace) {
  stdfs::create_directory(Path("data"));
  stdfs::create_directory(Path("elsewhere"));
  Result<Folder> folder = Folder::Open(root_.string(), "data", false);
  ASSERT_TRUE(folder) << folder.detail();
  // The Folder holds a handle, so after data is renamed to moved and a link to elsewhere takes its
  // name, writes and MakePrivate's fstat and fchmod still reach moved.
  stdfs::rename(Path("data"), Path("moved"));
  stdfs::create_directory_symlink(Path("elsewhere"), Path("data"));
  ::chmod(Path("elsewhere").c_str(), 0777);

  ASSERT_EQ(Outcome(folder.value().WriteFileAtomically("file", "new", FileAccess::OwnerOnly)),
            "ok");
  ASSERT_TRUE(folder.value().MakePrivate());
  EXPECT_EQ(Get("moved/file"), "new");
  EXPECT_TRUE(Entries("elsewhere").empty());
  EXPECT_EQ(Mode(Path("elsewhere")), 0777u);
  EXPECT_EQ(Mode(Path("moved")), 0700u);
}

// One process at a time ---------------------------------------------------

using std::chrono::milliseconds;
using std::chrono::steady_clock;

TEST_F(FsTest, LockWaitsForTheHolderWithinItsBoundAndGoesWithTheFolder) {
  stdfs::create_directory(Path("data"));
  std::optional<Folder> holder{Folder::Open(root_.string(), "data", false).value()};
  ASSERT_EQ(Outcome(holder->Lock("lock", milliseconds(0))), "ok");
  // lock_ is already set, so the second call returns before opening anything.
  EXPECT_EQ(Outcome(holder->Lock("lock", milliseconds(0))), "ok");  // held already
  EXPECT_EQ(Mode(Path("data/lock")), 0600u);

  // Another open of the folder is another holder: it says at once that it
  // waits, once, and waits out its bound.
  Folder waiter = Folder::Open(root_.string(), "data", false).value();
  int told = 0;
  const auto start = steady_clock::now();
  // waiting is called after the first refused try and before the first 50 ms sleep; the loop only
  // gives up once the steady clock reaches start plus 300 ms.
  const Status waited = waiter.Lock("lock", milliseconds(300), [&] {
    ++told;
    EXPECT_LT(steady_clock::now() - start, milliseconds(200)) << "not told at once";
  });
  const auto elapsed = steady_clock::now() - start;
  EXPECT_EQ(Outcome(waited), kLockHeldElsewhere);
  EXPECT_NE(waited.detail().find("still held"), std::string::npos) << waited.detail();
  EXPECT_EQ(told, 1);
  EXPECT_GE(elapsed, milliseconds(300));
  EXPECT_LT(elapsed, milliseconds(5000));

  // The hold goes with the folder that has it, also when it is moved from.
  Folder moved = std::move(*holder);
  holder.reset();
  // With a bound of 0 the deadline is already reached at the first refusal, so the call fails
  // before waiting could be called.
  EXPECT_EQ(Outcome(waiter.Lock("lock", milliseconds(0), [&] { ++told; })), kLockHeldElsewhere);
  EXPECT_EQ(told, 1) << "a run that does not wait has nothing to say";
  { Folder gone = std::move(moved); }
  EXPECT_EQ(Outcome(waiter.Lock("lock", milliseconds(0), [&] { ++told; })), "ok");
  EXPECT_EQ(told, 1);
}

TEST_F(FsTest, LockIsTakenOnTheLockFileNotOnTheFolder) {
  // Whoever can open the folder can flock it: that holds no run back.
  stdfs::create_directory(Path("data"));
  const int folder_fd = ::open(Path("data").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder_fd, 0);
  // This flock is on the folder itself; Lock takes its flock on the lock file, a different file,
  // so the two never meet.
  ASSERT_EQ(::flock(folder_fd, LOCK_EX | LOCK_NB), 0);
  Folder folder = Folder::Open(root_.string(), "data", false).value();
  EXPECT_EQ(Outcome(folder.Lock("lock", milliseconds(0))), "ok");
  ::close(folder_fd);
}

// A link fails the O_NOFOLLOW open; a hard link shows two links; a folder cannot be opened with
// O_CREAT; a FIFO opens without waiting thanks to O_NONBLOCK but is not regular; another user's
// file fails the owner check. Each gives kLockFailed.
TEST_F(FsTest, LockRefusesALockFileThatIsNotOursAlone) {
  const struct {
    const char* name;
    std::function<void(const std::string& lock)> arrange;
    bool needs_root;
  } cases[] = {
      {"a link to a file of ours",
       [&](const std::string& lock) {
         WriteBytes(Path("elsewhere"), "x");
         stdfs::create_symlink(Path("elsewhere"), lock);
       },
       false},
      {"a file with another link",
       [&](const std::string& lock) {
         WriteBytes(Path("elsewhere"), "x");
         stdfs::create_hard_link(Path("elsewhere"), lock);
       },
       false},
      {"a folder", [](const std::string& lock) { stdfs::create_directory(lock); }, false},
      {"a FIFO", [](const std::string& lock) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); },
       false},
      {"another user's file",
       [](const std::string& lock) {
         WriteBytes(lock, "");
         ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0) continue;
    // Every case starts from freshly made folders, so one case's leftovers cannot decide the next.
    stdfs::remove_all(Path("data"));
    stdfs::remove_all(Path("elsewhere"));
    stdfs::create_directory(Path("data"));
    c.arrange(Path("data/lock"));
    Folder folder = Folder::Open(root_.string(), "data", false).value();
    const Status held = folder.Lock("lock", milliseconds(0));
    EXPECT_EQ(Outcome(held), kLockFailed);
    EXPECT_NE(held.detail().find(Path("data/lock")), std::string::npos) << held.detail();
    // The lock's open never writes, so a linked file keeps its bytes.
    if (stdfs::exists(Path("elsewhere"))) {
      EXPECT_EQ(Get("elsewhere"), "x");
    }
  }
}

TEST_F(FsTest, LockOfAKilledProcessGoesWithIt) {
  stdfs::create_directory(Path("data"));
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // The child takes the lock and reports through the pipe; the parent's read blocks until then, so
  // the lock is held before the waiter tries.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Result<Folder> folder = Folder::Open(root_.string(), "data", false);
    const bool held = folder && folder.value().Lock("lock", milliseconds(0)).ok();
    (void)!::write(ready[1], held ? "y" : "n", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char answer = 0;
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(answer, 'y');
  Folder waiter = Folder::Open(root_.string(), "data", false).value();
  EXPECT_EQ(Outcome(waiter.Lock("lock", milliseconds(0))), kLockHeldElsewhere);
  ::kill(child, SIGKILL);
  int status = 0;
  // Waiting for the child's end makes its handles, and with them the flock, gone before the next
  // try; the 2000 ms bound covers any delay beyond that.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(Outcome(waiter.Lock("lock", milliseconds(2000))), "ok");
}

class FolderFileTest : public FsTest {
 protected:
  void SetUp() override {
    FsTest::SetUp();
    Result<Folder> opened = Folder::Open(root_.string(), "f", /*create=*/true);
    ASSERT_TRUE(opened) << opened.detail();
    folder_.emplace(std::move(opened.value()));
  }
  Status Write(const char* name, std::string_view bytes,
               FileAccess access = FileAccess::OwnerOnly) const {
    return folder_->WriteFileAtomically(name, bytes, access);
  }
  // Hides FsTest's folder_ of the same name: inside this class folder_ always means this open
  // Folder, while root_ still comes from the base. Optional so that the fixture exists before
  // SetUp opens it.
  std::optional<Folder> folder_;
};

TEST_F(FolderFileTest, AtomicWriteModes) {
  // The explicit length 27 keeps the NUL and everything after it, with CR LF in the middle.
  const std::string bytes("line one\r\nline two\0with nul", 27);
  const struct {
    mode_t umask;
    unsigned owner_only, shared;
  } cases[] = {{077, 0600, 0600}, {022, 0600, 0644}, {002, 0600, 0664}, {0, 0600, 0666}};
  for (const auto& c : cases) {
    const mode_t saved = ::umask(c.umask);
    const Status secret = Write("secret", bytes);
    const Status shared = Write("public", "pub", FileAccess::Shared);
    ::umask(saved);
    ASSERT_EQ(Outcome(secret), "ok");
    ASSERT_EQ(Outcome(shared), "ok");
    EXPECT_EQ(Get("f/secret"), bytes);
    EXPECT_EQ(Mode(Path("f/secret")), c.owner_only) << std::oct << c.umask;
    EXPECT_EQ(Mode(Path("f/public")), c.shared) << std::oct << c.umask;
  }
  EXPECT_EQ(Entries("f"), (std::vector<std::string>{"public", "secret"}));
}

TEST_F(FolderFileTest, AtomicWriteReplacesLongerFileAndTightensItsMode) {
  Put("f/target", std::string(4096, 'o'));
  ::chmod(Path("f/target").c_str(), 0666);
  // The rename replaces the whole file, so none of the 4096 old bytes remain, and the mode is the
  // new temporary file's 0600, not the old 0666.
  ASSERT_EQ(Outcome(Write("target", "new")), "ok");
  EXPECT_EQ(Get("f/target"), "new");
  EXPECT_EQ(Mode(Path("f/target")), 0600u);
  // Empty content: the write loop does nothing and the file is still replaced.
  ASSERT_EQ(Outcome(Write("target", "")), "ok");
  EXPECT_EQ(Get("f/target"), "");
}

TEST_F(FolderFileTest, AtomicWriteReplacesLinkNotItsTarget) {
  Put("elsewhere", "keep");
  stdfs::create_directory(Path("elsewhere-folder"));
  stdfs::create_symlink(Path("elsewhere"), Path("f/target"));
  stdfs::create_directory_symlink(Path("elsewhere-folder"), Path("f/folder-link"));
  // fstatat without following sees a link, which is allowed; renameat then replaces the link
  // itself and leaves what it pointed to untouched, also for a link to a folder.
  ASSERT_EQ(Outcome(Write("target", "new")), "ok");
  ASSERT_EQ(Outcome(Write("folder-link", "new")), "ok");
  EXPECT_EQ(Get("elsewhere"), "keep");
  EXPECT_TRUE(Entries("elsewhere-folder").empty());
  EXPECT_FALSE(stdfs::is_symlink(Path("f/target")));
  EXPECT_EQ(Get("f/target"), "new");
  EXPECT_EQ(Get("f/folder-link"), "new");
}

TEST_F(FolderFileTest, AtomicWriteCreationFailures) {
  stdfs::create_directories(Path("f/folder/inner"));
  stdfs::create_directory(Path("f/empty-folder"));
  ::mkfifo(Path("f/fifo").c_str(), 0600);
  // folder and empty-folder give EISDIR and fifo EEXIST from the first pass; the last three fail
  // IsPlainName. All fail before any temporary file exists, and the detail names the target.
  for (const char* target : {"folder", "empty-folder", "fifo", "a/b", "..", ""}) {
    const Status written = folder_->WriteFileAtomically(target, "data", FileAccess::OwnerOnly);
    EXPECT_EQ(Outcome(written), kFileCreateFailed) << target;
    const std::string& reason = written.detail();
    EXPECT_EQ(reason.rfind("create " + Path("f/") + target + ": ", 0), 0u) << reason;
  }
  EXPECT_EQ(Entries("f"), (std::vector<std::string>{"empty-folder", "fifo", "folder"}));
  EXPECT_EQ(Entries("f/folder"), std::vector<std::string>{"inner"});
  EXPECT_TRUE(Entries("f/empty-folder").empty());
}

TEST_F(FolderFileTest, AtomicWriteInReadOnlyFolderIsCreationFailure) {
  Put("f/target", "old");
  const Folder& folder = *folder_;
  // The temporary file cannot be created in the read-only folder, so the failure is
  // kFileCreateFailed and no rename happens.
  EXPECT_TRUE(InReadOnlyFolder(root_, Path("f"), [&] {
    return Outcome(folder.WriteFileAtomically("target", "data", FileAccess::OwnerOnly)) ==
           kFileCreateFailed;
  }));
  EXPECT_EQ(Get("f/target"), "old");
  EXPECT_EQ(Entries("f"), std::vector<std::string>{"target"});
}

TEST_F(FolderFileTest, AtomicWriteFailureKeepsOldContentAndLeavesNoTemporaryFile) {
  Put("f/target", "old content");
  Status outcome;
  {
    // With a 64-byte file size limit the 1000-byte write fails with EFBIG; failed() unlinks the
    // temporary file and names the target, not the temporary file.
    FileSizeLimit limit(64);
    outcome = folder_->WriteFileAtomically("target", std::string(1000, 'n'), FileAccess::OwnerOnly);
  }
  EXPECT_EQ(Outcome(outcome), kFileWriteFailed);
  // The detail names the operation, the target and the system's text.
  EXPECT_EQ(outcome.detail(), "write " + Path("f/target") + ": " + std::strerror(EFBIG));
  EXPECT_EQ(Get("f/target"), "old content");
  EXPECT_EQ(Entries("f"), std::vector<std::string>{"target"});
}

TEST_F(FolderFileTest, AtomicWriteRemovesTemporaryFilesOfAnInterruptedWrite) {
  // What a run killed in the middle of its writes leaves, and what is not ours.
  for (const char* left : {".auth.conf.tmp-0123456789ab", ".sshkey.pub.tmp-zzzzzzzzzzzz"}) {
    Put(std::string("f/") + left, "secret");
  }
  const std::vector<std::string> others = {".auth.conf.tmp-short", ".tmp-0123456789ab",
                                           "notes.tmp-0123456789ab", "notes.txt"};
  for (const std::string& other : others) Put("f/" + other, "other");
  ASSERT_EQ(Outcome(Write("sshkey", "k")), "ok");
  std::vector<std::string> expected = others;
  expected.push_back("sshkey");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Entries("f"), expected);
}

TEST_F(FolderFileTest, RemoveEntry) {
  Put("f/file", "x");
  Put("elsewhere", "keep");
  stdfs::create_directory(Path("elsewhere-folder"));
  Put("elsewhere-folder/inside", "keep");
  stdfs::create_symlink(Path("elsewhere"), Path("f/file-link"));
  stdfs::create_directory_symlink(Path("elsewhere-folder"), Path("f/folder-link"));
  stdfs::create_directory(Path("f/empty"));
  stdfs::create_directories(Path("f/full/inner"));

  // unlinkat removes a file or link itself; an empty folder is retried with AT_REMOVEDIR; a
  // missing entry counts as removed.
  for (const char* gone : {"file", "file-link", "folder-link", "empty", "never-there"}) {
    const Status removed = folder_->RemoveEntry(gone);
    EXPECT_TRUE(removed) << gone << ": " << removed.detail();
  }
  // A folder with entries fails the AT_REMOVEDIR retry and the error is returned; ".." fails
  // IsPlainName.
  EXPECT_FALSE(folder_->RemoveEntry("full"));
  EXPECT_FALSE(folder_->RemoveEntry(".."));
  EXPECT_EQ(Entries("f"), std::vector<std::string>{"full"});
  EXPECT_EQ(Get("elsewhere"), "keep");
  EXPECT_EQ(Get("elsewhere-folder/inside"), "keep");
}

TEST_F(FolderFileTest, RemoveEmptyFolderTakesOnlyAnEmptyFolderOfItsOwn) {
  stdfs::create_directory(Path("f/empty"));
  stdfs::create_directories(Path("f/full/inner"));
  stdfs::create_directory(Path("empty-elsewhere"));
  stdfs::create_directory_symlink(Path("empty-elsewhere"), Path("f/link"));
  Put("f/file", "x");
  const struct {
    const char* name;
    bool removed;
  } cases[] = {
      {"empty", true}, {"full", false},    {"link", false},
      {"file", false}, {"missing", false}, {"..", false},
  };
  // AT_REMOVEDIR never follows a link: link and file fail with ENOTDIR, missing with ENOENT, full
  // because it is not empty.
  for (const auto& c : cases) {
    EXPECT_EQ(folder_->RemoveEmptyFolder(c.name).ok(), c.removed) << c.name;
  }
  EXPECT_EQ(Entries("f"), (std::vector<std::string>{"file", "full", "link"}));
  EXPECT_EQ(Entries("f/full"), std::vector<std::string>{"inner"});
  EXPECT_TRUE(stdfs::is_directory(Path("empty-elsewhere")));
}

TEST(TemporaryFileName, OnlyTheNamesOfAtomicWrites) {
  const struct {
    const char* name;
    bool temporary;
  } cases[] = {
      {".auth.conf.tmp-abcdefghij01", true},  {".x.tmp-000000000000", true},
      {".auth.conf.tmp-abcdefghij0", false},  {".auth.conf.tmp-abcdefghij012", false},
      {".auth.conf.tmp-ABCDEFGHIJ01", false}, {"auth.conf.tmp-abcdefghij01", false},
      {"..tmp-abcdefghij01", false},          {".tmp-abcdefghij01", false},
      {".auth.conf.tmp_abcdefghij01", false}, {"auth.conf", false},
  };
  // These pin the pattern: a leading dot, a non-empty target, ".tmp-" exactly, then exactly 12
  // lower-case letters or digits.
  for (const auto& c : cases) EXPECT_EQ(IsTemporaryFileName(c.name), c.temporary) << c.name;
}

// The path rules both halves walk by, each system's separators checked here.
TEST(PathElements, EndsJoinsAndTheLastPresentElementForEitherSeparatorSet) {
  using Ends = std::vector<std::size_t>;
  // Ends are offsets just past each element: "/a//b/" gives 2 after "a" and 5 after "b"; without
  // backslash_separates "a/b\\c" is only two elements.
  const struct {
    const char* path;
    bool backslash;
    Ends ends;
  } cases[] = {
      {"/a//b/", false, {2, 5}},
      {"a/b\\c", false, {1, 5}},
      {"a/b\\c", true, {1, 3, 5}},
      {"C:\\data\\x", true, {2, 7, 9}},
      {"\\\\srv\\share", true, {5, 11}},
      {"", false, {}},
      {"///", false, {}},
      {"name", true, {4}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(internal::ElementEnds(c.path, c.backslash), c.ends) << c.path << " " << c.backslash;
  }

  EXPECT_EQ(internal::Joined("/data", "x", false), "/data/x");
  EXPECT_EQ(internal::Joined("/data/", "x", false), "/data/x");
  // Without backslash_separates a trailing "\" is not a separator, so "/" is still added.
  EXPECT_EQ(internal::Joined("C:\\data\\", "x", false), "C:\\data\\/x");
  EXPECT_EQ(internal::Joined("C:\\data\\", "x", true), "C:\\data\\x");
  EXPECT_EQ(internal::Joined("", "x", true), "x");

  // Back from the end while the prefix is missing; the first one that is
  // there (or cannot be looked at) stops the walk.
  const std::string path = "/a/b/c/d";
  const Ends ends = internal::ElementEnds(path, false);
  std::vector<std::string> asked;
  const auto missing_below_a = [&](const std::string& prefix) {
    asked.push_back(prefix);
    return prefix != "/a";
  };
  // The walk asks from the longest prefix back and stops at the first that is not missing, "/a",
  // one element in.
  EXPECT_EQ(internal::ElementsPresent(path, ends, missing_below_a), 1u);
  EXPECT_EQ(asked, (std::vector<std::string>{"/a/b/c/d", "/a/b/c", "/a/b", "/a"}));
  EXPECT_EQ(internal::ElementsPresent(path, ends, [](const std::string&) { return true; }), 0u);
  EXPECT_EQ(internal::ElementsPresent(path, ends, [](const std::string&) { return false; }), 4u);
}

TEST_F(FsTest, ReadWholeFile) {
  std::string big(200000, '\0');
  // i * 7 % 256 runs through every byte value, NUL included.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 256);
  Put("big", big);
  Put("empty", "");
  stdfs::create_directory(Path("folder"));

  Result<std::string> read = ReadWholeFile(Path("big"), big.size());
  ASSERT_TRUE(read) << read.detail();
  EXPECT_EQ(read.value(), big);
  read = ReadWholeFile(Path("empty"), 0);
  ASSERT_TRUE(read) << read.detail();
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
  // The bound is exact: the size itself passes, one byte less fails. /dev/zero has no size to
  // check first, so it fails only once reading passes 70000 bytes; /dev/null ends at once and fits
  // a bound of 0.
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

TEST_F(FolderFileTest, FilesWrittenTogetherChangeOnlyOnceEveryOneIsWritten) {
  Put("f/sshkey", "old private");
  Put("f/sshkey.pub", "old public");
  const FileContent pair[] = {{"sshkey", "new private", FileAccess::OwnerOnly},
                              {"sshkey.pub", "new public", FileAccess::Shared}};
  // Both temporary files are written and synced before either rename, so both targets change in
  // one step.
  ASSERT_EQ(Outcome(folder_->WriteFilesTogether(pair)), "ok");
  EXPECT_EQ(Get("f/sshkey"), "new private");
  EXPECT_EQ(Get("f/sshkey.pub"), "new public");
  EXPECT_EQ(Mode(Path("f/sshkey")), 0600u);

  // The second cannot be made: the first stays as it was, and no temporary
  // file is left.
  const FileContent blocked[] = {{"sshkey", "newer private", FileAccess::OwnerOnly},
                                 {"a/b", "newer public", FileAccess::Shared}};
  // Starts at 99 so the check shows WriteFilesTogether set the index.
  std::size_t failed = 99;
  // "a/b" fails IsPlainName in the first pass, before any temporary file is written, so sshkey
  // keeps its content.
  const Status written = folder_->WriteFilesTogether(blocked, &failed);
  EXPECT_EQ(Outcome(written), kFileCreateFailed);
  EXPECT_EQ(failed, 1u);
  const std::string& reason = written.detail();
  EXPECT_EQ(reason.rfind("create " + Path("f/a/b") + ": ", 0), 0u) << reason;
  EXPECT_EQ(Get("f/sshkey"), "new private");
  EXPECT_EQ(Entries("f"), (std::vector<std::string>{"sshkey", "sshkey.pub"}));
}

TEST_F(FolderFileTest, ProveWritableLeavesNothingAndFailsInAFolderThatKeepsNothing) {
  Put("f/.sshkey.tmp-abcdefghijkl", "left by a killed write");
  // Removes the leftover first, then writes 4096 zero bytes to a fresh temporary file and unlinks
  // it, so f ends up empty.
  const Status proven = folder_->ProveWritable();
  EXPECT_TRUE(proven) << proven.detail();
  EXPECT_TRUE(Entries("f").empty());

  EXPECT_TRUE(InReadOnlyFolder(root_, Path("f"), [&] {
    Folder folder = Folder::Open(root_.string(), "f", false).value();
    const Status refused = folder.ProveWritable();
    return Outcome(refused) == kFileCreateFailed &&
           refused.detail().rfind("create " + Path("f/.writable.tmp-"), 0) == 0;
  }));
  EXPECT_TRUE(Entries("f").empty());
}

TEST_F(FsTest, FileStampTellsAReplacedOrRewrittenFile) {
  Put("file", "one");
  const FileStamp first = GetFileStamp(Path("file"));
  EXPECT_TRUE(first.exists);
  EXPECT_EQ(GetFileStamp(Path("file")), first);
  // Replaced by a file of the same bytes: another identity.
  Put("other", "one");
  // The rename gives the path a new inode, so the stamp differs though the bytes are the same.
  stdfs::rename(Path("other"), Path("file"));
  const FileStamp replaced = GetFileStamp(Path("file"));
  EXPECT_NE(replaced, first);
  // Rewritten in place.
  Put("file", "two!");
  EXPECT_NE(GetFileStamp(Path("file")), replaced);
  EXPECT_EQ(GetFileStamp(Path("missing")), FileStamp{});
}

// A FIFO or pipe whose writer gives nothing holds a read no longer than the
// bound; one whose writer comes, writes and goes is read whole.
TEST_F(FsTest, ReadWholeFileWaitsForAByteNoLongerThanTheBound) {
  using std::chrono::milliseconds;
  ASSERT_EQ(::mkfifo(Path("no-writer").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(Path("late-writer").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(Path("silent-writer").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::function<void()> writer;  // runs beside the read
    const char* expected;          // nullptr: fails on the bound
  };
  // Each 300 ms pause stays within the 1000 ms bound, so every wait sees a byte in time and the
  // read ends when the writer closes.
  const auto late = [this] {
    std::this_thread::sleep_for(milliseconds(300));
    const int fd = ::open(Path("late-writer").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "{}", 2), 2);
    std::this_thread::sleep_for(milliseconds(300));
    ASSERT_EQ(::write(fd, "\n", 1), 1);
    ::close(fd);
  };
  // Holds the FIFO open for 2500 ms, well past the bound, without writing a byte.
  const auto silent = [this] {
    // Opens, so the read's open and first wait pass, then says nothing.
    const int fd = ::open(Path("silent-writer").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    std::this_thread::sleep_for(milliseconds(2500));
    ::close(fd);
  };
  const Case cases[] = {
      {"no-writer", [] {}, nullptr},
      {"late-writer", late, "{}\n"},
      {"silent-writer", silent, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::thread writer(c.writer);
    const auto start = std::chrono::steady_clock::now();
    const Result<std::string> read = ReadWholeFile(Path(c.name), 100, milliseconds(1000));
    const auto took = std::chrono::steady_clock::now() - start;
    // Joined after took is measured, so the silent writer's long sleep does not count against the
    // read.
    writer.join();
    if (c.expected == nullptr) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), kReadStalled);
      EXPECT_NE(read.detail().find("nothing came for"), std::string::npos) << read.detail();
      EXPECT_LT(took, std::chrono::seconds(2));
    } else {
      ASSERT_TRUE(read) << read.detail();
      EXPECT_EQ(read.value(), c.expected);
    }
  }
}

}  // namespace
}  // namespace elvano::platform
