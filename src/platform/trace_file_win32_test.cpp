/*
 * Windows tests of the trace file. One checks that the trace file's security descriptor converts
 * to the expected SDDL string. One checks that new and existing files are appended to across
 * reopenings. One checks that a folder, or a path inside a missing folder, is refused with the
 * path in the detail.
 */
#include <windows.h>
// After windows.h.
#include <gtest/gtest.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "platform/trace_file.h"
#include "platform/trace_file_win32_internal.h"
#include "support/win32_testing.h"

namespace elvano::platform {
namespace {

using testing::ReadBytes;
using testing::ScratchFolder;
using testing::WriteBytes;
namespace stdfs = std::filesystem;

// No owner (the creator keeps the default, so a caller that is not an
// administrator can still make it); a protected list (P) with full control
// for SYSTEM and Administrators only, as the data folders' files have.
TEST(TraceFileSecurityDescriptor, ReadsBackAsTheDataFoldersFileList) {
  Result<std::vector<unsigned char>> built = internal::TraceFileSecurityDescriptor();
  ASSERT_TRUE(built) << built.detail();
  std::vector<unsigned char>& descriptor = built.value();
  ASSERT_TRUE(IsValidSecurityDescriptor(descriptor.data()));
  LPWSTR text = nullptr;
  // Owner and group are requested in the conversion, so their absence from the string shows that
  // the descriptor sets neither.
  ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
      descriptor.data(), SDDL_REVISION_1,
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text,
      nullptr));
  const std::wstring sddl = text;
  // The system-allocated string is freed once it has been copied into `sddl`.
  LocalFree(text);
  EXPECT_EQ(sddl, L"D:P(A;;FA;;;SY)(A;;FA;;;BA)");
}

TEST(TraceFileWin32, AppendsToANewOrExistingFile) {
  ScratchFolder scratch;
  WriteBytes(scratch.path() / "old", "earlier\n");
  // "new" is created by the first Open while "old" already holds a line. Each is opened twice, and
  // the inner scope closes the first TraceFile before the reopen.
  for (const char* name : {"new", "old"}) {
    {
      Result<TraceFile> file = TraceFile::Open(scratch.Utf8(name));
      ASSERT_TRUE(file) << file.detail();
      EXPECT_TRUE(file.value().Append("one\n"));
    }
    Result<TraceFile> again = TraceFile::Open(scratch.Utf8(name));
    ASSERT_TRUE(again) << again.detail();
    EXPECT_TRUE(again.value().Append("two\n"));
  }
  EXPECT_EQ(ReadBytes(scratch.path() / "new"), "one\ntwo\n");
  EXPECT_EQ(ReadBytes(scratch.path() / "old"), "earlier\none\ntwo\n");
}

TEST(TraceFileWin32, AFolderOrAMissingFolderIsRefused) {
  ScratchFolder scratch;
  stdfs::create_directory(scratch.path() / "folder");
  for (const std::string& path : {scratch.Utf8("folder"), scratch.Utf8("missing") + "\\trace"}) {
    Result<TraceFile> file = TraceFile::Open(path);
    ASSERT_FALSE(file) << path;
    EXPECT_NE(file.detail().find(path), std::string::npos) << file.detail();
  }
  // Refusing the path under "missing" created no folder on the way.
  EXPECT_FALSE(stdfs::exists(scratch.path() / "missing"));
}

}  // namespace
}  // namespace elvano::platform
