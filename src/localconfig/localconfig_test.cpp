/*
 * Tests the localconfig functions against a real directory tree under a temporary folder. A global
 * environment points PROGRAMDATA there once per process and initializes the data directory. The
 * fixture empties that tree before each test, and again whenever a test calls SetUp itself to
 * start a fresh case inside a loop. Helpers resolve paths against the data directory and read
 * bytes, entries and modes. Failures are provoked with read-only folders, file size limits, links,
 * hard links and files standing where folders belong, and each test checks the returned code and
 * what is left on disk.
 */
#include "localconfig/localconfig.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "globals/globals.h"
#include "support/file_system_testing.h"
#include "trace/trace.h"

namespace elvano::localconfig {
namespace {

namespace stdfs = std::filesystem;

// The data directory is fixed once per process, so every test shares one
// program-data folder, made here before the first test and emptied by each.
class ProgramDataEnvironment : public ::testing::Environment {
 public:
  // Runs once before any test. PROGRAMDATA must be set before globals::InitDataDir, because the
  // data directory is resolved from it only once per process; each test's SetUp then asserts the
  // result.
  void SetUp() override {
    // The optional owns the temporary folder so that TearDown can delete it by resetting. root_ is
    // static so the fixture can read it without an instance.
    root_ = folder_.emplace("elvano-store").path();
    ::setenv("PROGRAMDATA", (root_ / "Program Data").c_str(), 1);
    globals::InitDataDir();
  }
  // Resetting the optional destroys the temporary folder after the last test.
  void TearDown() override { folder_.reset(); }
  static inline std::optional<elvano::testing::TemporaryFolder> folder_;
  static inline stdfs::path root_;
};
// The namespace-scope initializer registers the environment before the tests run; gtest owns the
// pointer and deletes it.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new ProgramDataEnvironment);

class LocalConfigTest : public ::testing::Test {
 protected:
  // Tests leave read-only or 0777 folders behind, and remove_all cannot empty a folder it may not
  // write or enter. So every folder is first set back to 0700, with iteration errors ignored. Then
  // everything under the root is removed.
  void SetUp() override {
    root_ = ProgramDataEnvironment::root_;
    std::error_code ignored;
    ::chmod(root_.c_str(), 0700);
    for (const auto& entry : stdfs::recursive_directory_iterator(root_, ignored)) {
      if (entry.is_directory(ignored)) ::chmod(entry.path().c_str(), 0700);
    }
    for (const auto& entry : stdfs::directory_iterator(root_)) stdfs::remove_all(entry.path());
    data_ = root_ / "Program Data" / "Elvanosafe";
    // The expected value is PROGRAMDATA's "Program Data" plus "Elvanosafe". Every path built from
    // data_ in later tests relies on this match.
    ASSERT_EQ(globals::GetDataDir(), data_.string());
  }

  // An empty relative path gives the data directory itself, as Entries("") uses it.
  std::string Path(const std::string& relative) const { return (data_ / relative).string(); }

  // Makes the data directory with config and ssh, as a finished setup has them.
  void MakeLayout() const {
    stdfs::create_directories(data_ / "config");
    stdfs::create_directories(data_ / "ssh");
  }

  void Put(const std::string& relative, const std::string& content) const {
    elvano::testing::WriteBytes(Path(relative), content);
  }
  std::string Get(const std::string& relative) const {
    return elvano::testing::ReadBytes(Path(relative));
  }

  // symlink_status does not follow links, so a dangling link still counts as present here.
  bool Exists(const std::string& relative) const {
    std::error_code ignored;
    return stdfs::exists(stdfs::symlink_status(Path(relative), ignored));
  }

  std::vector<std::string> Entries(const std::string& relative) const {
    return elvano::testing::FolderEntries(Path(relative));
  }
  // Gives the permission bits that the tests compare with octal values such as 0700, 0600 and
  // 0644.
  static unsigned Mode(const std::string& path) { return elvano::testing::FileMode(path); }

  // A read-only folder that holds for root too (see elvano::testing::InReadOnlyFolder).
  ::testing::AssertionResult InReadOnlyFolder(const std::string& folder,
                                              const std::function<bool()>& check) const {
    return elvano::testing::InReadOnlyFolder(root_, folder, check);
  }

  stdfs::path root_;
  stdfs::path data_;
};

// Maps success to "ok" so that one EXPECT_EQ can compare either outcome with an expected code.
std::string ErrorOf(const Status& status) { return status ? std::string("ok") : status.error(); }

// Existing configuration --------------------------------------------------

TEST_F(LocalConfigTest, ConfigurationTests) {
  // With the tree just emptied by SetUp, neither check finds anything.
  EXPECT_FALSE(IsConfigExists());
  EXPECT_FALSE(IsLegacyInstall());

  // Only key files: not configured.
  MakeLayout();
  // Key files and synch.conf exist here, but without auth.conf neither check reports a
  // configuration.
  Put("ssh/sshkey", "k");
  Put("ssh/sshkey.pub", "p");
  Put("config/synch.conf", "{}");
  EXPECT_FALSE(IsConfigExists());
  EXPECT_FALSE(IsLegacyInstall());

  // A link to nowhere does not count; the status query follows links.
  stdfs::create_symlink(Path("config/nowhere"), Path("config/auth.conf"));
  EXPECT_FALSE(IsConfigExists());
  // The link is removed first so that Put creates a real file rather than writing through the
  // link.
  stdfs::remove(Path("config/auth.conf"));

  // An empty file is enough, so existence decides, not content. Both checks turn true together
  // because they look at the same path.
  Put("config/auth.conf", "");
  EXPECT_TRUE(IsConfigExists());
  EXPECT_TRUE(IsLegacyInstall());
}

// Folders -----------------------------------------------------------------

TEST_F(LocalConfigTest, CreateDataDirectoriesMakesOwnerOnlyFolders) {
  // With umask 0, any 0700 seen afterwards was set by the function itself, not by the process mask
  // clearing group and other bits. The mask is restored at once so later tests are unaffected.
  const mode_t saved = ::umask(0);
  const Status made = CreateDataDirectories(data_.string());
  ::umask(saved);
  ASSERT_TRUE(made) << made.detail();
  // The parent "Program Data" is checked too: it is one of the missing parents made along with the
  // data directory.
  for (const std::string& folder :
       {data_.parent_path().string(), data_.string(), Path("config"), Path("ssh")}) {
    EXPECT_TRUE(stdfs::is_directory(folder)) << folder;
    EXPECT_EQ(Mode(folder), 0700u) << folder;
  }
  // Again, with everything there: success, contents untouched.
  Put("config/auth.conf", "x");
  // A second call on a complete layout still succeeds and leaves the existing auth.conf as it was.
  EXPECT_TRUE(CreateDataDirectories(data_.string()));
  EXPECT_EQ(Get("config/auth.conf"), "x");
}

// The three folders start at 0777, so this shows that folders already there are tightened, not
// only new ones.
TEST_F(LocalConfigTest, CreateDataDirectoriesTightensExistingFolders) {
  MakeLayout();
  Put("config/auth.conf", "x");
  for (const std::string& folder : {data_.string(), Path("config"), Path("ssh")}) {
    ::chmod(folder.c_str(), 0777);
  }
  ASSERT_TRUE(CreateDataDirectories(data_.string()));
  for (const std::string& folder : {data_.string(), Path("config"), Path("ssh")}) {
    EXPECT_EQ(Mode(folder), 0700u) << folder;
  }
  EXPECT_EQ(Get("config/auth.conf"), "x");
}

// Each data folder, and each parent of one, in turn a link to a folder elsewhere.
TEST_F(LocalConfigTest, LinkedDataFoldersAreRefusedAndTheirTargetsUntouched) {
  // Three rounds: "" links the data directory itself, "config" or "ssh" links that subfolder. Each
  // round empties the tree, then marks the target with a "theirs" file and mode 0777 so that any
  // change made through the link would show.
  const stdfs::path elsewhere = root_ / "elsewhere";
  for (const char* linked : {"", "config", "ssh"}) {
    SetUp();
    stdfs::create_directories(elsewhere);
    elvano::testing::WriteBytes(elsewhere / "synch.conf", "theirs");
    ::chmod(elsewhere.c_str(), 0777);
    // For the data directory only its parent is made, so the link takes the data directory's name.
    // Otherwise the full layout is made and the chosen subfolder is removed so the link can stand
    // in its place.
    if (*linked == 0) {
      stdfs::create_directories(data_.parent_path());
    } else {
      MakeLayout();
      Put("config/auth.conf", "old");
      stdfs::remove_all(data_ / linked);
    }
    stdfs::create_directory_symlink(elsewhere, *linked == 0 ? data_ : data_ / linked);

    // Creation fails in every round. The calls that follow show which operations still work
    // through the folders that are not linked.
    EXPECT_FALSE(CreateDataDirectories(data_.string())) << linked;
    // Only what goes through the linked folder fails.
    const bool data_linked = *linked == 0;
    const bool config_linked = data_linked || std::string(linked) == "config";
    const bool ssh_linked = data_linked || std::string(linked) == "ssh";
    // For example, with only "ssh" linked, config_linked is false. The credentials write then
    // gives "ok", while the key write gives PRIV_KEY_FILE_CREATION_ERROR.
    EXPECT_EQ(ErrorOf(WriteMachineCreds("l", "t")), config_linked ? kAuthFileCreationError : "ok")
        << linked;
    EXPECT_EQ(ErrorOf(WriteSSHKeys("pub", "priv")), ssh_linked ? kPrivKeyFileCreationError : "ok")
        << linked;
    EXPECT_EQ(ErrorOf(RemoveLegacyFiles()), config_linked ? kLegacyRemovalError : "ok") << linked;
    // The target still has exactly its one file, with the same content and mode 0777. So nothing
    // was written, removed or tightened through the link.
    EXPECT_EQ(elvano::testing::FolderEntries(elsewhere), std::vector<std::string>{"synch.conf"})
        << linked;
    EXPECT_EQ(elvano::testing::ReadBytes(elsewhere / "synch.conf"), "theirs") << linked;
    EXPECT_EQ(Mode(elsewhere.string()), 0777u) << linked;
  }
  // A link above the data directory is the machine's own business and is followed.
  SetUp();
  stdfs::create_directories(elsewhere);
  // This time the link is the parent of the data directory. It is followed, and the folders are
  // made inside the link's target.
  stdfs::create_directory_symlink(elsewhere, data_.parent_path());
  ASSERT_TRUE(CreateDataDirectories(data_.string()));
  EXPECT_TRUE(stdfs::is_directory(elsewhere / "Elvanosafe" / "ssh"));
}

// One run at a time --------------------------------------------------------

using std::chrono::milliseconds;

TEST_F(LocalConfigTest, LockDataDirectoryMakesItAndHoldsOffASecondRunForItsBound) {
  // A zero bound means no wait. The first call finds no holder, makes the data directory at 0700
  // and the lock file at 0600.
  Result<platform::Folder> first = LockDataDirectory(data_.string(), milliseconds(0));
  ASSERT_TRUE(first) << first.detail();
  EXPECT_TRUE(stdfs::is_directory(data_));
  EXPECT_EQ(Mode(data_.string()), 0700u);
  EXPECT_EQ(Mode(Path(kLockFileName)), 0600u);

  // told counts calls of the waiting callback. The second attempt must call it exactly once and
  // then wait the full 250 ms before giving kDataDirBusy; 5000 ms bounds the wait from above.
  int told = 0;
  const auto start = std::chrono::steady_clock::now();
  Result<platform::Folder> second =
      LockDataDirectory(data_.string(), milliseconds(250), [&] { ++told; });
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), kDataDirBusy);
  EXPECT_EQ(told, 1);
  EXPECT_GE(waited, milliseconds(250));
  EXPECT_LT(waited, milliseconds(5000));
  // Nothing else was made while waiting.
  EXPECT_EQ(Entries(""), std::vector<std::string>{kLockFileName});

  { platform::Folder released = std::move(first).value(); }
  // The block above moved the Folder out of first and destroyed it, which released the hold. A
  // zero-bound attempt now succeeds at once.
  EXPECT_TRUE(LockDataDirectory(data_.string(), milliseconds(0)));
}

// A data directory left open to others (an earlier loose installation, or one
// another user made): it is made ours before the lock file is opened, and a
// lock file someone else could have opened is no lock.
TEST_F(LocalConfigTest, LockDataDirectoryMakesTheFolderOursFirstAndRefusesAForeignLockFile) {
  // The data directory starts at 0777. As root it is also handed to another owner, so the call
  // must tighten the mode and, as root, take the folder back.
  stdfs::create_directories(data_);
  ::chmod(data_.c_str(), 0777);
  // chown to another owner only succeeds for root, so the ownership half of the test runs only
  // then.
  const bool as_root = ::geteuid() == 0;
  if (as_root) {
    ASSERT_EQ(::chown(data_.c_str(), 65534, 65534), 0);
  }
  {
    // The held folder lives only in this block, so the hold is released before the lock file is
    // swapped out.
    Result<platform::Folder> held = LockDataDirectory(data_.string(), milliseconds(0));
    ASSERT_TRUE(held) << held.detail();
    EXPECT_EQ(Mode(data_.string()), 0700u);
    struct stat st {};
    ASSERT_EQ(::stat(data_.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
  }
  // The lock file is replaced by a hard link to a file outside the data directory. A file with a
  // second name is not ours alone, so locking is refused.
  stdfs::remove(Path(kLockFileName));
  elvano::testing::WriteBytes(root_ / "elsewhere", "x");
  stdfs::create_hard_link(root_ / "elsewhere", Path(kLockFileName));
  EXPECT_FALSE(LockDataDirectory(data_.string(), milliseconds(0)));
  // As root, a lock file owned by another user is also refused. The error must not be
  // kDataDirBusy: it is a refusal, not a wait that ran out.
  if (as_root) {
    stdfs::remove(Path(kLockFileName));
    Put(kLockFileName, "");
    ASSERT_EQ(::chown(Path(kLockFileName).c_str(), 65534, 65534), 0);
    const Result<platform::Folder> refused = LockDataDirectory(data_.string(), milliseconds(0));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error(), kDataDirBusy);
  }
}

TEST_F(LocalConfigTest, LockDataDirectoryRefusesALinkOrAFile) {
  // First the data directory is a link to a 0777 folder: it is refused, and the target keeps its
  // mode and stays empty. Then it is a plain file: it is refused, and the file's content is
  // unchanged.
  const stdfs::path elsewhere = root_ / "elsewhere";
  stdfs::create_directories(elsewhere);
  ::chmod(elsewhere.c_str(), 0777);
  stdfs::create_directories(data_.parent_path());
  stdfs::create_directory_symlink(elsewhere, data_);
  EXPECT_FALSE(LockDataDirectory(data_.string(), milliseconds(0)));
  EXPECT_EQ(Mode(elsewhere.string()), 0777u);
  EXPECT_TRUE(elvano::testing::FolderEntries(elsewhere).empty());

  stdfs::remove(data_);
  elvano::testing::WriteBytes(data_, "x");
  EXPECT_FALSE(LockDataDirectory(data_.string(), milliseconds(0)));
  EXPECT_EQ(elvano::testing::ReadBytes(data_), "x");
}

TEST_F(LocalConfigTest, CheckDataFoldersRefusesEachLinkedFolder) {
  const stdfs::path elsewhere = root_ / "elsewhere";
  // Each case names the folder replaced by a link. nullptr builds the normal layout, which must
  // pass.
  const struct {
    const char* linked;  // "" for the data directory itself; nullptr for none
    bool refused;
  } cases[] = {{nullptr, false}, {"", true}, {"config", true}, {"ssh", true}};
  for (const auto& c : cases) {
    SetUp();
    const std::string name = c.linked == nullptr ? "none" : c.linked;
    stdfs::create_directories(elsewhere);
    if (c.linked == nullptr) {
      MakeLayout();
    } else if (*c.linked == 0) {
      stdfs::create_directories(data_.parent_path());
      stdfs::create_directory_symlink(elsewhere, data_);
    } else {
      MakeLayout();
      // A plain remove is enough because MakeLayout leaves the subfolder empty.
      stdfs::remove(data_ / c.linked);
      stdfs::create_directory_symlink(elsewhere, data_ / c.linked);
    }
    EXPECT_EQ(CheckDataFolders(data_.string()).ok(), !c.refused) << name;
  }
  // Nothing there yet is no link.
  SetUp();
  // With nothing made yet, the check passes: a missing folder is not a link.
  EXPECT_TRUE(CheckDataFolders(data_.string()));
}

TEST_F(LocalConfigTest, CreateDataDirectoriesStopsAtFirstFailure) {
  // Each case puts a file where a folder must go. folders_after lists which of config and ssh
  // exist as folders afterwards.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::vector<std::string> folders_after;  // under the data directory
  };
  const Case cases[] = {
      {"DataDirIsFile",
       [&] {
         stdfs::create_directories(data_.parent_path());
         std::ofstream(data_) << "x";
       },
       {}},
      {"ParentIsFile", [&] { std::ofstream(data_.parent_path()) << "x"; }, {}},
      {"ConfigIsFile",
       [&] {
         stdfs::create_directories(data_);
         Put("config", "x");
       },
       {}},
      {"SshIsFile",
       [&] {
         // Only this case leaves config behind, which shows that config is made before ssh is
         // attempted.
         stdfs::create_directories(data_);
         Put("ssh", "x");
       },
       {"config"}},
  };
  for (const Case& c : cases) {
    SetUp();
    c.arrange();
    const Status made = CreateDataDirectories(data_.string());
    ASSERT_FALSE(made) << c.name;
    // Every failure must carry a non-empty detail, the system's reason.
    EXPECT_FALSE(made.detail().empty()) << c.name;
    std::vector<std::string> folders;
    for (const char* sub : {"config", "ssh"}) {
      if (stdfs::is_directory(Path(sub))) folders.push_back(sub);
    }
    EXPECT_EQ(folders, c.folders_after) << c.name;
  }
}

// The parent is read-only, so the data directory cannot be made there. The check afterwards
// confirms nothing was left at its path.
TEST_F(LocalConfigTest, CreateDataDirectoriesFailsUnderReadOnlyFolder) {
  stdfs::create_directories(data_.parent_path());
  const std::string dir = data_.string();
  EXPECT_TRUE(InReadOnlyFolder(data_.parent_path().string(),
                               [&] { return !CreateDataDirectories(dir).ok(); }));
  EXPECT_FALSE(Exists(""));
}

// Credentials file --------------------------------------------------------

TEST_F(LocalConfigTest, CredentialsFileHoldsExactCompactJson) {
  const struct {
    std::string login, token, bytes;
  } cases[] = {
      {"mac-123", "tok", R"({"login":"mac-123","token":"tok"})"},
      {"", "", R"({"login":"","token":""})"},
      {"a<b>&c", "line\nnext\r\t", R"({"login":"a\u003cb\u003e\u0026c","token":"line\nnext\r\t"})"},
      {"q\"b\\s/", std::string("\x01\x1f\x7f", 3),
       R"({"login":"q\"b\\s/","token":"\u0001\u001f)"
       "\x7f"
       R"("})"},
      {"\xE2\x80\xA8\xE2\x80\xA9", "caf\xC3\xA9 \xFF",
       R"({"login":"\u2028\u2029","token":"caf)"
       "\xC3\xA9"
       R"( \ufffd"})"},
      {std::string("nul\0in", 6), "x", R"({"login":"nul\u0000in","token":"x"})"},
  };
  MakeLayout();
  // All cases write the same file in turn, so each write also replaces the file the previous case
  // left.
  for (const auto& c : cases) {
    const Status written = WriteMachineCreds(c.login, c.token);
    ASSERT_TRUE(written) << written.detail();
    EXPECT_EQ(Get("config/auth.conf"), c.bytes);
  }
  EXPECT_EQ(Mode(Path("config/auth.conf")), 0600u);
  // Only auth.conf is left in config, so the replacements left no temporary file.
  EXPECT_EQ(Entries("config"), std::vector<std::string>{"auth.conf"});
}

// The old file is longer, ends in CRLF and has mode 0644. The result must hold only the new bytes,
// with no old tail, at mode 0600.
TEST_F(LocalConfigTest, CredentialsFileReplacesOlderLongerFile) {
  MakeLayout();
  Put("config/auth.conf",
      R"({"login":"a-much-longer-old-login","token":"an-even-longer-old-token"})"
      "\r\n");
  ::chmod(Path("config/auth.conf").c_str(), 0644);
  ASSERT_TRUE(WriteMachineCreds("l", "t"));
  EXPECT_EQ(Get("config/auth.conf"), R"({"login":"l","token":"t"})");
  EXPECT_EQ(Mode(Path("config/auth.conf")), 0600u);
}

// Three ways the file cannot be made, each giving AUTH_FILE_CREATION_ERROR: no config folder,
// config is a file, or a folder with entries stands at auth.conf. An empty folder there would be
// removed instead, as a later test shows.
TEST_F(LocalConfigTest, CredentialsFileCreationErrors) {
  const struct {
    const char* name;
    std::function<void()> arrange;
  } cases[] = {
      {"NoConfigFolder", [&] { stdfs::create_directories(data_); }},
      {"ConfigIsFile",
       [&] {
         stdfs::create_directories(data_);
         Put("config", "x");
       }},
      {"AuthConfIsFolder",
       [&] {
         MakeLayout();
         stdfs::create_directories(data_ / "config" / "auth.conf" / "inner");
       }},
  };
  for (const auto& c : cases) {
    SetUp();
    c.arrange();
    EXPECT_EQ(ErrorOf(WriteMachineCreds("l", "t")), kAuthFileCreationError) << c.name;
    // Wherever config exists, nothing but auth.conf may be in it afterwards: no temporary file is
    // left.
    if (stdfs::is_directory(Path("config"))) {
      for (const std::string& name : Entries("config")) EXPECT_EQ(name, "auth.conf") << c.name;
    }
  }
}

// An earlier installation's removal takes an empty folder at the path away.
TEST_F(LocalConfigTest, CredentialsFileReplacesAnEmptyFolderInItsPlace) {
  MakeLayout();
  stdfs::create_directory(data_ / "config" / "auth.conf");
  const Status written = WriteMachineCreds("l", "t");
  ASSERT_TRUE(written) << written.detail();
  EXPECT_EQ(Get("config/auth.conf"), R"({"login":"l","token":"t"})");
  EXPECT_EQ(Mode(Path("config/auth.conf")), 0600u);
}

// In a read-only config the new file cannot be created beside the old one. The result is a
// creation error, and the old file keeps its content.
TEST_F(LocalConfigTest, CredentialsFileInReadOnlyFolderIsCreationError) {
  MakeLayout();
  Put("config/auth.conf", "old");
  EXPECT_TRUE(InReadOnlyFolder(Path("config"), [] {
    return ErrorOf(WriteMachineCreds("l", "t")) == kAuthFileCreationError;
  }));
  EXPECT_EQ(Get("config/auth.conf"), "old");
  EXPECT_EQ(Entries("config"), std::vector<std::string>{"auth.conf"});
}

// The JSON with a 100-byte token is well over the 32-byte limit. The file can be created but not
// fully written, which gives the write error. The old file stays and the temporary file is gone.
TEST_F(LocalConfigTest, CredentialsWriteFailureKeepsOldFileAndNoTemporaryFile) {
  MakeLayout();
  Put("config/auth.conf", "old");
  Status written;
  {
    elvano::testing::FileSizeLimit limit(32);
    written = WriteMachineCreds("login", std::string(100, 't'));
  }
  EXPECT_EQ(ErrorOf(written), kAuthFileWriteError);
  EXPECT_EQ(Get("config/auth.conf"), "old");
  EXPECT_EQ(Entries("config"), std::vector<std::string>{"auth.conf"});
}

// A failed write ends with the file's own code, and the support trace gets
// what the system said: neither takes the other's place.
TEST_F(LocalConfigTest, FailedWriteTracesTheSystemsTextAndReturnsTheFilesCode) {
  // The sink collects every trace line so the write_file entry can be searched for afterwards.
  MakeLayout();
  std::vector<std::string> lines;
  trace::Start([&lines](std::string_view line) {
    lines.emplace_back(line);
    return true;
  });
  Status written;
  {
    elvano::testing::FileSizeLimit limit(32);
    written = WriteMachineCreds("login", std::string(100, 't'));
  }
  trace::Stop();
  EXPECT_EQ(ErrorOf(written), kAuthFileWriteError);
  const auto write = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("\"operation\":\"write_file\"") != std::string::npos;
  });
  ASSERT_NE(write, lines.end());
  // The traced error begins with "write " and ends with the file name and strerror(EFBIG), the
  // system's text for a write past the size limit. platform::kFileWriteFailed must not appear: the
  // caller gets the code, the trace gets the system's words.
  EXPECT_NE(write->find("\"error\":\"write "), std::string::npos) << *write;
  EXPECT_NE(write->find(std::string("auth.conf") + ": " + std::strerror(EFBIG) + "\""),
            std::string::npos)
      << *write;
  EXPECT_EQ(write->find(platform::kFileWriteFailed), std::string::npos) << *write;
}

// Key files ---------------------------------------------------------------

TEST_F(LocalConfigTest, KeyFilesHoldBytesUnchanged) {
  // The cases cover line ends, no final newline, empty keys, markup characters, and a NUL and a
  // 0xFF byte. Both files must hold exactly the bytes given.
  const struct {
    std::string public_key, private_key;
  } cases[] = {
      {"ssh-ed25519 AAAA comment\n", "-----BEGIN-----\nabc\n-----END-----\n"},
      {"ssh-ed25519 AAAA", "-----BEGIN-----\r\nabc\r\n-----END-----"},
      {"", ""},
      {"<&>\"\\", std::string("\0\xFF", 2)},
  };
  MakeLayout();
  // With umask 022 the public key's 0666 becomes 0644, while the private key stays 0600 whatever
  // the mask.
  const mode_t saved = ::umask(022);
  for (const auto& c : cases) {
    ASSERT_TRUE(WriteSSHKeys(c.public_key, c.private_key));
    EXPECT_EQ(Get("ssh/sshkey"), c.private_key);
    EXPECT_EQ(Get("ssh/sshkey.pub"), c.public_key);
  }
  ::umask(saved);
  EXPECT_EQ(Mode(Path("ssh/sshkey")), 0600u);
  EXPECT_EQ(Mode(Path("ssh/sshkey.pub")), 0644u);
  EXPECT_EQ(Entries("ssh"), (std::vector<std::string>{"sshkey", "sshkey.pub"}));
}

// Much longer old files must be replaced whole, with no old tail left.
TEST_F(LocalConfigTest, KeyFilesReplaceOlderLongerFiles) {
  MakeLayout();
  Put("ssh/sshkey", std::string(3000, 'p'));
  Put("ssh/sshkey.pub", std::string(500, 'q'));
  ASSERT_TRUE(WriteSSHKeys("pub", "priv"));
  EXPECT_EQ(Get("ssh/sshkey"), "priv");
  EXPECT_EQ(Get("ssh/sshkey.pub"), "pub");
}

TEST_F(LocalConfigTest, KeyFileErrors) {
  // At 200 bytes, big exceeds the 100-byte limit set for every case, so whichever key gets it
  // fails on write. The other key's few bytes fit.
  const std::string big(200, 'k');
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string public_key, private_key;
    const char* error;
    const char* private_after;  // content of ssh/sshkey afterwards, or null when absent
    const char* public_after;
  };
  const Case cases[] = {
      {"NoSshFolder", [&] { stdfs::create_directories(data_ / "config"); }, "pub", "priv",
       kPrivKeyFileCreationError, nullptr, nullptr},
      {"PrivateIsFolder",
       [&] {
         MakeLayout();
         stdfs::create_directory(data_ / "ssh" / "sshkey");
       },
       "pub", "priv", kPrivKeyFileCreationError, nullptr, nullptr},
      {"PublicIsFolder",
       [&] {
         // Here the private key is not placed either: the pair is renamed into place only after
         // both files are written, and the public one cannot be created.
         MakeLayout();
         stdfs::create_directory(data_ / "ssh" / "sshkey.pub");
       },
       "pub", "priv", kPubKeyFileCreationError, nullptr, nullptr},
      {"PrivateWriteFails",
       [&] {
         MakeLayout();
         Put("ssh/sshkey", "old-priv");
         Put("ssh/sshkey.pub", "old-pub");
       },
       "pub", big, kPrivKeyFileWriteError, "old-priv", "old-pub"},
      {"PublicWriteFails",
       [&] {
         // In both write-failure cases the old pair must stay whole, because the failure comes
         // before any rename.
         MakeLayout();
         Put("ssh/sshkey", "old-priv");
         Put("ssh/sshkey.pub", "old-pub");
       },
       big, "priv", kPubKeyFileWriteError, "old-priv", "old-pub"},
  };
  for (const Case& c : cases) {
    SetUp();
    c.arrange();
    Status written;
    {
      elvano::testing::FileSizeLimit limit(100);
      written = WriteSSHKeys(c.public_key, c.private_key);
    }
    EXPECT_EQ(ErrorOf(written), c.error) << c.name;
    // A null expectation means no regular file at the path. In the folder cases the folder stays,
    // and no key is made in its place.
    if (c.private_after == nullptr) {
      EXPECT_FALSE(stdfs::is_regular_file(Path("ssh/sshkey"))) << c.name;
    } else {
      EXPECT_EQ(Get("ssh/sshkey"), c.private_after) << c.name;
    }
    if (c.public_after == nullptr) {
      EXPECT_FALSE(stdfs::is_regular_file(Path("ssh/sshkey.pub"))) << c.name;
    } else {
      EXPECT_EQ(Get("ssh/sshkey.pub"), c.public_after) << c.name;
    }
    // Only the two key names may remain in ssh: no temporary files.
    if (stdfs::is_directory(Path("ssh"))) {
      for (const std::string& name : Entries("ssh")) {
        EXPECT_TRUE(name == "sshkey" || name == "sshkey.pub") << c.name << ": " << name;
      }
    }
  }
}

TEST_F(LocalConfigTest, ProveDataFoldersWritableNamesTheFolderThatKeepsNothing) {
  MakeLayout();
  // The proof leaves both folders empty. Under a 100-byte limit it fails in config with the write
  // error, and a read-only config gives the creation error.
  EXPECT_TRUE(ProveDataFoldersWritable());
  EXPECT_TRUE(Entries("config").empty());
  EXPECT_TRUE(Entries("ssh").empty());
  {
    // A full disk: the proof's bytes do not fit.
    elvano::testing::FileSizeLimit limit(100);
    EXPECT_EQ(ErrorOf(ProveDataFoldersWritable()), kAuthFileWriteError);
  }
  EXPECT_TRUE(InReadOnlyFolder(Path("config"), [] {
    return ErrorOf(ProveDataFoldersWritable()) == kAuthFileCreationError;
  }));
  // The fresh tree makes config pass first, so the failure in the read-only ssh is the one
  // reported, as the private key's creation error.
  SetUp();
  MakeLayout();
  // As root the check runs as nobody, whose config must then be writable.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(Path("config").c_str(), 65534, 65534), 0);
  }
  EXPECT_TRUE(InReadOnlyFolder(Path("ssh"), [] {
    return ErrorOf(ProveDataFoldersWritable()) == kPrivKeyFileCreationError;
  }));
  // config is still empty although the ssh proof failed after it.
  EXPECT_TRUE(Entries("config").empty());
  SetUp();
  stdfs::create_directories(data_ / "config");
  // config exists but ssh does not. A folder that cannot be opened counts as the private key's
  // creation error.
  EXPECT_EQ(ErrorOf(ProveDataFoldersWritable()), kPrivKeyFileCreationError) << "no ssh folder";
}

TEST_F(LocalConfigTest, KeyFilesInReadOnlyFolderArePrivateCreationError) {
  MakeLayout();
  // In a read-only ssh the private key is the first file that cannot be created, and ssh stays
  // empty.
  EXPECT_TRUE(InReadOnlyFolder(Path("ssh"), [] {
    return ErrorOf(WriteSSHKeys("pub", "priv")) == kPrivKeyFileCreationError;
  }));
  EXPECT_TRUE(Entries("ssh").empty());
}

// Removal of an earlier installation --------------------------------------

TEST_F(LocalConfigTest, RemoveLegacyFiles) {
  // Files are made with content "x". A folder given as "x/y" makes a folder x with an entry, which
  // cannot be removed. In UnremovableEntry, sshkey.pub and synch.conf still go because all three
  // removals are tried; sshkey stays and the error is reported.
  struct Case {
    const char* name;
    std::vector<std::string> files;    // created in config
    std::vector<std::string> folders;  // created in config, an empty one unless "x/y"
    bool ok;
    std::vector<std::string> config_after;
  };
  const Case cases[] = {
      {"AllThreeAndCredentials",
       {"auth.conf", "sshkey", "sshkey.pub", "synch.conf"},
       {},
       true,
       {"auth.conf"}},
      {"NoneOfThem", {"auth.conf"}, {}, true, {"auth.conf"}},
      {"EmptyFolderInPlaceOfFile", {"auth.conf"}, {"synch.conf"}, true, {"auth.conf"}},
      {"OtherFilesStay",
       {"auth.conf", "sshkey", "synch.conf", "notes.txt"},
       {},
       true,
       {"auth.conf", "notes.txt"}},
      {"UnremovableEntry",
       {"auth.conf", "sshkey.pub", "synch.conf"},
       {"sshkey/inner"},
       false,
       {"auth.conf", "sshkey"}},
  };
  for (const Case& c : cases) {
    SetUp();
    MakeLayout();
    // The key files in ssh share names with the legacy files in config and must stay as they are:
    // only entries in config are removed.
    Put("ssh/sshkey", "keep-priv");
    Put("ssh/sshkey.pub", "keep-pub");
    for (const std::string& file : c.files) Put("config/" + file, "x");
    for (const std::string& folder : c.folders)
      stdfs::create_directories(data_ / "config" / folder);

    const Status removed = RemoveLegacyFiles();
    EXPECT_EQ(ErrorOf(removed), c.ok ? "ok" : kLegacyRemovalError) << c.name;
    EXPECT_EQ(Entries("config"), c.config_after) << c.name;
    EXPECT_EQ(Get("ssh/sshkey"), "keep-priv") << c.name;
    EXPECT_EQ(Get("ssh/sshkey.pub"), "keep-pub") << c.name;
  }
}

// Links at the legacy names are removed themselves, while the file and folder they point to
// outside stay.
TEST_F(LocalConfigTest, RemoveLegacyFilesRemovesLinksNotWhatTheyName) {
  MakeLayout();
  const stdfs::path elsewhere = root_ / "elsewhere";
  stdfs::create_directories(elsewhere / "folder");
  elvano::testing::WriteBytes(elsewhere / "key", "theirs");
  stdfs::create_symlink(elsewhere / "key", data_ / "config" / "sshkey");
  stdfs::create_directory_symlink(elsewhere / "folder", data_ / "config" / "synch.conf");
  ASSERT_TRUE(RemoveLegacyFiles());
  EXPECT_TRUE(Entries("config").empty());
  EXPECT_EQ(elvano::testing::ReadBytes(elsewhere / "key"), "theirs");
  EXPECT_TRUE(stdfs::is_directory(elsewhere / "folder"));
}

// A missing config folder is reported as kLegacyRemovalError rather than taken as nothing to
// remove.
TEST_F(LocalConfigTest, RemoveLegacyFilesWithoutConfigFolderReportsError) {
  stdfs::create_directories(data_);
  EXPECT_EQ(ErrorOf(RemoveLegacyFiles()), kLegacyRemovalError);
}

// In a read-only config, synch.conf cannot be removed. It stays with its content, and the error is
// reported.
TEST_F(LocalConfigTest, RemoveLegacyFilesInReadOnlyFolderReportsError) {
  MakeLayout();
  Put("config/synch.conf", "old");
  EXPECT_TRUE(InReadOnlyFolder(Path("config"),
                               [] { return ErrorOf(RemoveLegacyFiles()) == kLegacyRemovalError; }));
  EXPECT_EQ(Get("config/synch.conf"), "old");
}

// Replacing an existing configuration the way the run does it: the folders are
// made ours, the new credentials replace the old, then the other old files go.
TEST_F(LocalConfigTest, ReplacingExistingConfiguration) {
  // The order matters: folders are made ours, then the credentials are replaced, and only then are
  // the legacy files removed, so no step runs before a configuration is kept. The run ends with
  // auth.conf alone in config.
  MakeLayout();
  Put("config/auth.conf", R"({"login":"old","token":"old-token"})");
  Put("config/sshkey", "old");
  Put("config/synch.conf", "{}");
  Put("ssh/sshkey", "old-priv");
  ASSERT_TRUE(IsConfigExists());
  ASSERT_TRUE(IsLegacyInstall());
  ASSERT_TRUE(CreateDataDirectories(globals::GetDataDir()));
  ASSERT_TRUE(WriteMachineCreds("new", "new-token"));
  ASSERT_TRUE(RemoveLegacyFiles());
  ASSERT_TRUE(WriteSSHKeys("new-pub", "new-priv"));
  EXPECT_EQ(Get("config/auth.conf"), R"({"login":"new","token":"new-token"})");
  EXPECT_EQ(Entries("config"), std::vector<std::string>{"auth.conf"});
  EXPECT_EQ(Get("ssh/sshkey"), "new-priv");
  EXPECT_EQ(Get("ssh/sshkey.pub"), "new-pub");
  EXPECT_TRUE(IsConfigExists());
}

TEST_F(LocalConfigTest, FilePathsUnderDataDirectory) {
  // Each path is data_ plus a fixed suffix joined with "/". The legacy credentials path is the
  // same string, which is why IsConfigExists and IsLegacyInstall always agree.
  EXPECT_EQ(GetAuthFilePath(), data_.string() + "/config/auth.conf");
  EXPECT_EQ(GetAuthFilePath(), globals::GetLegacyAuthFilePath());
  EXPECT_EQ(GetPrivateKeyPath(), data_.string() + "/ssh/sshkey");
  EXPECT_EQ(GetPublicKeyPath(), data_.string() + "/ssh/sshkey.pub");
}

}  // namespace
}  // namespace elvano::localconfig
