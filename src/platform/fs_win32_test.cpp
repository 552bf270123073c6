#include <windows.h>
// After windows.h.
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <chrono>
#include <cwctype>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "platform/fs_win32_internal.h"
#include "support/win32_testing.h"

namespace elvano::platform {
namespace {

using testing::ReadBytes;

// "ok", or the failure's code: one value to compare.
std::string Outcome(const Status& status) { return status ? "ok" : status.error(); }

using testing::ScratchFolder;
using testing::UnderWine;
using testing::WriteBytes;
namespace stdfs = std::filesystem;

std::vector<std::string> Entries(const stdfs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class FsWin32Test : public ::testing::Test {
 protected:
  ScratchFolder scratch_;
};

TEST_F(FsWin32Test, PathKindOfFilesFoldersDevicesAndMissingPaths) {
  WriteBytes(scratch_.path() / "file", "x");
  stdfs::create_directory(scratch_.path() / "folder");
  EXPECT_EQ(GetPathKind(scratch_.Utf8("file")), PathKind::File);
  EXPECT_EQ(GetPathKind(scratch_.Utf8("folder")), PathKind::Folder);
  EXPECT_EQ(GetPathKind(scratch_.Utf8() + "/folder/"), PathKind::Folder);
  EXPECT_EQ(GetPathKind(scratch_.Utf8("missing")), PathKind::Missing);
  EXPECT_EQ(GetPathKind(scratch_.Utf8("file") + "\\below"), PathKind::Missing);
  EXPECT_EQ(GetPathKind(""), PathKind::Missing);
  EXPECT_TRUE(PathExists(scratch_.Utf8("file")));
  EXPECT_FALSE(PathExists(scratch_.Utf8("missing")));
}

TEST_F(FsWin32Test, NonAsciiNamesGoThroughTheWideApi) {
  const std::string name =
      "donn\xc3\xa9"
      "es-\xe6\x97\xa5\xe6\x9c\xac";  // "données-日本"
  const std::string folder = scratch_.Utf8() + "\\" + name;
  ASSERT_TRUE(CreateFolders(folder + "\\sous"));
  EXPECT_TRUE(stdfs::is_directory(scratch_.path() /
                                  stdfs::path(std::u8string(name.begin(), name.end())) / "sous"));
  Result<Folder> opened = Folder::Open(scratch_.Utf8(), name, /*create=*/false);
  ASSERT_TRUE(opened) << opened.detail();
  ASSERT_EQ(Outcome(opened.value().WriteFileAtomically("f\xc3\xa9.txt", "caf\xc3\xa9",
                                                       FileAccess::OwnerOnly)),
            "ok");
  const auto read = ReadWholeFile(folder + "/f\xc3\xa9.txt", 100);
  ASSERT_TRUE(read) << read.detail();
  EXPECT_EQ(read.value(), "caf\xc3\xa9");
}

TEST_F(FsWin32Test, CreateFoldersMakesEveryParentWithEitherSeparator) {
  for (const std::string relative : {"a\\b\\c", "d/e/f", "g\\h/i\\\\j"}) {
    const std::string path = scratch_.Utf8() + "\\" + relative;
    ASSERT_TRUE(CreateFolders(path)) << relative;
    EXPECT_EQ(GetPathKind(path), PathKind::Folder) << relative;
    EXPECT_TRUE(CreateFolders(path)) << "an existing folder is success: " << relative;
  }
}

TEST_F(FsWin32Test, CreateFoldersFailsOnAFileInTheWayAndNamesThePath) {
  WriteBytes(scratch_.path() / "file", "x");
  for (const std::string& path :
       {scratch_.Utf8("file"), scratch_.Utf8("file") + "\\below\\deeper"}) {
    const Status made = CreateFolders(path);
    ASSERT_FALSE(made) << path;
    EXPECT_NE(made.detail().find(scratch_.Utf8("file")), std::string::npos) << made.detail();
  }
  EXPECT_EQ(ReadBytes(scratch_.path() / "file"), "x");
}

TEST_F(FsWin32Test, FolderOpenCreatesOrOpensAFolderAndRefusesFilesAndMissingEntries) {
  WriteBytes(scratch_.path() / "file", "x");
  Result<Folder> made = Folder::Open(scratch_.Utf8(), "new", /*create=*/true);
  ASSERT_TRUE(made) << made.detail();
  EXPECT_TRUE(stdfs::is_directory(scratch_.path() / "new"));
  Result<Folder> child = made.value().OpenChild("child", /*create=*/true);
  ASSERT_TRUE(child) << child.detail();
  EXPECT_TRUE(stdfs::is_directory(scratch_.path() / "new" / "child"));
  EXPECT_TRUE(Folder::Open(scratch_.Utf8(), "new", /*create=*/false));
  EXPECT_FALSE(Folder::Open(scratch_.Utf8(), "missing", /*create=*/false));
  EXPECT_FALSE(Folder::Open(scratch_.Utf8(), "file", /*create=*/false));
  EXPECT_FALSE(Folder::Open(scratch_.Utf8(), "file", /*create=*/true));
  EXPECT_EQ(ReadBytes(scratch_.path() / "file"), "x");
}

// A folder of the scratch folder, held open for the file operations.
class FolderWin32Test : public FsWin32Test {
 protected:
  void SetUp() override {
    Result<Folder> opened = Folder::Open(scratch_.Utf8(), "data", /*create=*/true);
    ASSERT_TRUE(opened) << opened.detail();
    folder_.emplace(std::move(opened.value()));
  }
  stdfs::path Path(const char* name) const { return scratch_.path() / "data" / name; }

  std::optional<Folder> folder_;
};

TEST_F(FolderWin32Test, AtomicWriteCreatesAndReplacesWithoutLeavingATemporaryFile) {
  ASSERT_EQ(Outcome(folder_->WriteFileAtomically("auth.conf", "a longer first content",
                                                 FileAccess::OwnerOnly)),
            "ok");
  ASSERT_EQ(Outcome(folder_->WriteFileAtomically("auth.conf", std::string("new\0\r\n", 6),
                                                 FileAccess::Shared)),
            "ok");
  EXPECT_EQ(ReadBytes(Path("auth.conf")), std::string("new\0\r\n", 6));
  EXPECT_EQ(Entries(scratch_.path() / "data"), std::vector<std::string>{"auth.conf"});
}

TEST_F(FolderWin32Test, AtomicWriteFailsOnAFileHeldOpenKeepingIt) {
  const stdfs::path file = Path("sshkey");
  WriteBytes(file, "old");
  // A reader that shares nothing: the file cannot be replaced while it is open.
  HANDLE held = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Outcome(folder_->WriteFileAtomically("sshkey", "new", FileAccess::OwnerOnly)),
            kFileWriteFailed);
  CloseHandle(held);
  EXPECT_EQ(ReadBytes(file), "old");
  EXPECT_EQ(Entries(scratch_.path() / "data"), std::vector<std::string>{"sshkey"});
}

bool ReadOnly(const stdfs::path& file) {
  const DWORD attributes = GetFileAttributesW(file.c_str());
  EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES) << file;
  return (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// The credentials and key files of an earlier installation marked read-only:
// the new file takes their place and carries no mark. (Windows refuses to
// rename over a read-only file; Wine 8 does not, so there this passes with or
// without the mark cleared first.)
TEST_F(FolderWin32Test, AtomicWriteReplacesAReadOnlyFileAndLeavesNoMark) {
  for (const char* name : {"auth.conf", "sshkey", "sshkey.pub"}) {
    SCOPED_TRACE(name);
    const stdfs::path file = Path(name);
    WriteBytes(file, "old");
    ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(ReadOnly(file));
    const Status written = folder_->WriteFileAtomically(name, "new", FileAccess::OwnerOnly);
    ASSERT_TRUE(written) << written.detail();
    EXPECT_EQ(ReadBytes(file), "new");
    EXPECT_FALSE(ReadOnly(file));
  }
  EXPECT_EQ(Entries(scratch_.path() / "data"),
            (std::vector<std::string>{"auth.conf", "sshkey", "sshkey.pub"}));
}

// A read-only file that cannot be replaced (held open without sharing) stays
// as it was, mark included.
TEST_F(FolderWin32Test, AtomicWriteThatFailsOverAReadOnlyFileKeepsItsMark) {
  const stdfs::path file = Path("auth.conf");
  WriteBytes(file, "old");
  ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
  HANDLE held = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Outcome(folder_->WriteFileAtomically("auth.conf", "new", FileAccess::OwnerOnly)),
            kFileWriteFailed);
  CloseHandle(held);
  EXPECT_EQ(ReadBytes(file), "old");
  EXPECT_TRUE(ReadOnly(file));
  EXPECT_EQ(Entries(scratch_.path() / "data"), std::vector<std::string>{"auth.conf"});
  // The scratch folder cannot take a read-only file away with it.
  SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(FolderWin32Test, AtomicWriteOverAFolderIsACreationFailure) {
  stdfs::create_directory(Path("folder"));
  EXPECT_EQ(Outcome(folder_->WriteFileAtomically("folder", "x", FileAccess::OwnerOnly)),
            kFileCreateFailed);
  EXPECT_EQ(Entries(scratch_.path() / "data"), std::vector<std::string>{"folder"});
  EXPECT_TRUE(stdfs::is_empty(Path("folder")));
}

TEST_F(FolderWin32Test, RemoveEntryClearsTheReadOnlyMarkAndTakesEmptyFoldersOnly) {
  // The files an earlier installation kept beside its credentials.
  for (const char* name : {"synch.conf", "sshkey", "sshkey.pub"}) {
    SCOPED_TRACE(name);
    const stdfs::path file = Path(name);
    WriteBytes(file, "x");
    ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(folder_->RemoveEntry(name));
    EXPECT_FALSE(stdfs::exists(file));
    EXPECT_TRUE(folder_->RemoveEntry(name)) << "an entry that is not there is success";
  }

  stdfs::create_directories(Path("config"));
  WriteBytes(Path("config") / "kept", "x");
  EXPECT_FALSE(folder_->RemoveEntry("config"));
  EXPECT_EQ(ReadBytes(Path("config") / "kept"), "x");
  stdfs::remove(Path("config") / "kept");
  EXPECT_TRUE(folder_->RemoveEntry("config"));
  EXPECT_FALSE(stdfs::exists(Path("config")));
}

TEST_F(FolderWin32Test, RemoveEmptyFolderTakesOnlyAnEmptyFolder) {
  stdfs::create_directory(Path("empty"));
  stdfs::create_directory(Path("full"));
  WriteBytes(Path("full") / "kept", "x");
  WriteBytes(Path("file"), "x");
  EXPECT_TRUE(folder_->RemoveEmptyFolder("empty"));
  EXPECT_FALSE(folder_->RemoveEmptyFolder("full"));
  EXPECT_FALSE(folder_->RemoveEmptyFolder("file"));
  EXPECT_FALSE(folder_->RemoveEmptyFolder("missing"));
  EXPECT_EQ(Entries(scratch_.path() / "data"), (std::vector<std::string>{"file", "full"}));
  EXPECT_EQ(ReadBytes(Path("full") / "kept"), "x");
}

// A mutex belongs to a thread: another thread stands for another run.
bool LockElsewhere(const std::string& parent, const char* name, std::chrono::milliseconds bound,
                   std::optional<Folder>* keep = nullptr) {
  bool held = false;
  std::thread([&] {
    Result<Folder> folder = Folder::Open(parent, name, /*create=*/false);
    held = folder && folder.value().Lock("lock", bound).ok();
    // Kept open past the thread's end: the thread ends without letting go.
    if (keep != nullptr && folder) keep->emplace(std::move(folder.value()));
  }).join();
  return held;
}

TEST_F(FolderWin32Test, LockHoldsOffAnotherHolderForItsBoundWhateverThePathsSpelling) {
  ASSERT_EQ(Outcome(folder_->Lock("lock", std::chrono::milliseconds(0))), "ok");
  EXPECT_EQ(Outcome(folder_->Lock("lock", std::chrono::milliseconds(0))), "ok");  // held already
  // A mutex needs no file.
  EXPECT_EQ(Entries(scratch_.path() / "data"), std::vector<std::string>{});
  std::string other_spelling = scratch_.Utf8();
  for (char& c : other_spelling) {
    if (c == '\\') c = '/';
  }
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(LockElsewhere(other_spelling + "/", "data", std::chrono::milliseconds(300)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  folder_.reset();  // lets go
  EXPECT_TRUE(LockElsewhere(scratch_.Utf8(), "data", std::chrono::milliseconds(0)));
}

TEST_F(FolderWin32Test, AWaitingHolderIsToldAtOnceAndOnceAndTheEndOfTheWaitIsNamed) {
  ASSERT_EQ(Outcome(folder_->Lock("lock", std::chrono::milliseconds(0))), "ok");
  int told = 0;
  Status outcome;
  std::thread([&] {
    Folder other = Folder::Open(scratch_.Utf8(), "data", /*create=*/false).value();
    outcome = other.Lock("lock", std::chrono::milliseconds(300), [&] { ++told; });
  }).join();
  EXPECT_EQ(Outcome(outcome), kLockHeldElsewhere);
  EXPECT_EQ(told, 1);
  EXPECT_NE(outcome.detail().find("still held"), std::string::npos) << outcome.detail();
}

TEST_F(FolderWin32Test, LockOfAHolderThatEndedWithoutLettingGoPassesOn) {
  std::optional<Folder> left_behind;
  ASSERT_TRUE(LockElsewhere(scratch_.Utf8(), "data", std::chrono::milliseconds(0), &left_behind));
  // Its thread is gone: the mutex is abandoned, and the next holder takes it.
  EXPECT_EQ(Outcome(folder_->Lock("lock", std::chrono::milliseconds(1000))), "ok");
}

TEST_F(FolderWin32Test, FilesWrittenTogetherAndTheWritableProofLeaveNoTemporaryFile) {
  WriteBytes(Path("sshkey"), "old private");
  const FileContent pair[] = {{"sshkey", "new private", FileAccess::OwnerOnly},
                              {"sshkey.pub", "new public", FileAccess::Shared}};
  ASSERT_EQ(Outcome(folder_->WriteFilesTogether(pair)), "ok");
  EXPECT_EQ(ReadBytes(Path("sshkey")), "new private");
  EXPECT_EQ(ReadBytes(Path("sshkey.pub")), "new public");
  stdfs::create_directory(Path("blocked"));
  const FileContent blocked[] = {{"sshkey", "newer", FileAccess::OwnerOnly},
                                 {"blocked", "x", FileAccess::Shared}};
  std::size_t failed = 0;
  EXPECT_EQ(Outcome(folder_->WriteFilesTogether(blocked, &failed)), kFileCreateFailed);
  EXPECT_EQ(failed, 1u);
  EXPECT_EQ(ReadBytes(Path("sshkey")), "new private");
  const Status proven = folder_->ProveWritable();
  EXPECT_TRUE(proven) << proven.detail();
  EXPECT_EQ(Entries(scratch_.path() / "data"),
            (std::vector<std::string>{"blocked", "sshkey", "sshkey.pub"}));
}

TEST_F(FsWin32Test, ReadWholeFileReadsBytesAsTheyAreWithinItsBound) {
  std::string content;
  for (int i = 0; i < 200000; ++i) content += static_cast<char>(i % 251);
  WriteBytes(scratch_.path() / "big", content);
  const auto read = ReadWholeFile(scratch_.Utf8("big"), content.size());
  ASSERT_TRUE(read) << read.detail();
  EXPECT_EQ(read.value(), content);
  EXPECT_FALSE(ReadWholeFile(scratch_.Utf8("big"), content.size() - 1));
  EXPECT_FALSE(ReadWholeFile(scratch_.Utf8("missing"), 100));
  stdfs::create_directory(scratch_.path() / "folder");
  EXPECT_FALSE(ReadWholeFile(scratch_.Utf8("folder"), 100));
}

// The access list as Windows reports it: protected, and only SYSTEM and the
// Administrators group, each with full control inherited by what is inside.
TEST_F(FsWin32Test, MakePrivateLeavesSystemAndAdministratorsOnly) {
  Result<Folder> folder = Folder::Open(scratch_.Utf8(), "Elvanosafe", /*create=*/true);
  ASSERT_TRUE(folder) << folder.detail();
  ASSERT_TRUE(folder.value().MakePrivate());
  // Still a folder the program (run with those rights) writes into.
  ASSERT_EQ(Outcome(folder.value().WriteFileAtomically("auth.conf", "{}", FileAccess::OwnerOnly)),
            "ok");
  if (UnderWine()) {
    GTEST_SKIP() << "Wine rebuilds an access list from the Unix mode of the folder when it "
                    "is read back, so the list set cannot be checked here";
  }
  const std::wstring path = (scratch_.path() / "Elvanosafe").wstring();
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
  EXPECT_NE(control & SE_DACL_PROTECTED, 0) << "inherited rights would still apply";
  ASSERT_NE(dacl, nullptr);
  BYTE system_sid[SECURITY_MAX_SID_SIZE];
  BYTE admins_sid[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof system_sid;
  ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, system_sid, &size));
  size = sizeof admins_sid;
  ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins_sid, &size));
  int system_entries = 0;
  int admin_entries = 0;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* raw = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &raw));
    const auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
    ASSERT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE) << "entry " << i;
    PSID sid = const_cast<DWORD*>(&ace->SidStart);
    const bool system = EqualSid(sid, system_sid);
    const bool admins = EqualSid(sid, admins_sid);
    EXPECT_TRUE(system || admins) << "entry " << i << " grants someone else";
    EXPECT_EQ(ace->Mask & FILE_ALL_ACCESS, static_cast<DWORD>(FILE_ALL_ACCESS)) << "entry " << i;
    EXPECT_EQ(ace->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
              OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)
        << "entry " << i;
    system_entries += system;
    admin_entries += admins;
  }
  EXPECT_EQ(system_entries, 1);
  EXPECT_EQ(admin_entries, 1);
  LocalFree(descriptor);
}

// The descriptor the data folders and files are given, read back as SDDL: the
// Administrators group owns it (O:BA); the access list is protected (P), so
// nothing the parent folder allows applies; full control (FA) for SYSTEM (SY)
// and Administrators (BA) and no one else; a folder's entries are inherited
// by the files (OI) and folders (CI) it holds. Wine ignores a descriptor once
// applied, so this is where the list itself is checked.
TEST(PrivateSecurityDescriptor, ReadsBackAsTheIntendedAccessList) {
  const struct {
    bool for_folder;
    const wchar_t* sddl;
  } cases[] = {
      {true, L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"},
      {false, L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)"},
  };
  for (const auto& c : cases) {
    Result<std::vector<unsigned char>> built =
        internal::PrivateSecurityDescriptor(c.for_folder, internal::Owner::Administrators);
    ASSERT_TRUE(built) << built.detail();
    std::vector<unsigned char>& descriptor = built.value();
    ASSERT_TRUE(IsValidSecurityDescriptor(descriptor.data()));
    LPWSTR text = nullptr;
    ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
        descriptor.data(), SDDL_REVISION_1,
        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
            SACL_SECURITY_INFORMATION,
        &text, nullptr));
    const std::wstring sddl = text;
    LocalFree(text);
    EXPECT_EQ(sddl, c.sddl) << (c.for_folder ? "folder" : "file");
  }
}

// The mutex that holds a data folder for one run is open to SYSTEM (SY) and
// the Administrators group (BA) only, each with the mutex's full control
// (0x1f0001), nothing inherited: no one else can open it, let alone hold it.
// Its owner is the creator's default, so no owner is set (no O:).
TEST(MutexSecurityDescriptor, ReadsBackAsSystemAndAdministratorsOnly) {
  Result<std::vector<unsigned char>> built = internal::MutexSecurityDescriptor();
  ASSERT_TRUE(built) << built.detail();
  std::vector<unsigned char>& descriptor = built.value();
  ASSERT_TRUE(IsValidSecurityDescriptor(descriptor.data()));
  LPWSTR text = nullptr;
  ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
      descriptor.data(), SDDL_REVISION_1,
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
          SACL_SECURITY_INFORMATION,
      &text, nullptr));
  std::wstring sddl = text;
  LocalFree(text);
  for (wchar_t& c : sddl) c = static_cast<wchar_t>(towlower(c));
  EXPECT_EQ(sddl, L"d:p(a;;0x1f0001;;;sy)(a;;0x1f0001;;;ba)");
}

}  // namespace
}  // namespace elvano::platform
