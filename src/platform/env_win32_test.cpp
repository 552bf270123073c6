/*
 * Tests TakeSecretEnv on Windows. The value comes back converted from UTF-16 to UTF-8, and it is
 * gone from the process environment block and from what a started program inherits. An unset
 * variable gives nothing, while an empty one gives an empty secret.
 */
#include <windows.h>
// After windows.h.
#include <gtest/gtest.h>

#include <string>

#include "platform/env.h"
#include "platform/process.h"
#include "support/win32_testing.h"

namespace elvano::platform {
namespace {

using testing::ScratchFolder;
using testing::SelfPath;
namespace stdfs = std::filesystem;

// Copies the process environment block into one string, one entry per line, so a test can search
// it for any leftover of a name or value; the block ends at an empty entry.
std::wstring environmentBlock() {
  wchar_t* strings = GetEnvironmentStringsW();
  std::wstring block;
  for (const wchar_t* entry = strings; *entry != L'\0'; entry += wcslen(entry) + 1) {
    block += entry;
    block += L'\n';
  }
  FreeEnvironmentStringsW(strings);
  return block;
}

// The password is read once and leaves the process environment: no later
// reader, and no program started afterwards, finds it.
TEST(TakeSecretEnvWin32, ReadsThePasswordAndRemovesItFromTheEnvironment) {
  ASSERT_TRUE(SetEnvironmentVariableW(L"ELVANO_TEST_SECRET", L"s\u00e9cret-value"));
  const std::optional<Secret> taken = TakeSecretEnv("ELVANO_TEST_SECRET");
  ASSERT_TRUE(taken.has_value());
  // The literal is split so that the hex escape for the second byte of é does not swallow the
  // following "c".
  EXPECT_EQ(*taken,
            "s\xc3\xa9"
            "cret-value");
  wchar_t buffer[64];
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(GetEnvironmentVariableW(L"ELVANO_TEST_SECRET", buffer, 64), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
  const std::wstring block = environmentBlock();
  EXPECT_EQ(block.find(L"cret-value"), std::wstring::npos);
  EXPECT_EQ(block.find(L"ELVANO_TEST_SECRET"), std::wstring::npos);

  // The test program, copied as helper.exe into a folder that PATH alone names, is run as a child
  // asked for the variable; its output must report it unset.
  ScratchFolder scratch;
  stdfs::create_directories(scratch.path() / "bin");
  stdfs::copy_file(SelfPath(), scratch.path() / "bin" / "helper.exe");
  testing::ScopedEnvironment path(L"PATH", (scratch.path() / "bin").wstring());
  const auto run = RunProgram("helper", {"--child", "env", "ELVANO_TEST_SECRET"});
  ASSERT_TRUE(run) << run.detail();
  EXPECT_EQ(run.value().out, "(unset)|");
}

TEST(TakeSecretEnvWin32, AnUnsetVariableGivesNothingAndAnEmptyOneAnEmptySecret) {
  SetEnvironmentVariableW(L"ELVANO_TEST_SECRET", nullptr);
  EXPECT_FALSE(TakeSecretEnv("ELVANO_TEST_SECRET").has_value());
  ASSERT_TRUE(SetEnvironmentVariableW(L"ELVANO_TEST_SECRET", L""));
  const std::optional<Secret> taken = TakeSecretEnv("ELVANO_TEST_SECRET");
  ASSERT_TRUE(taken.has_value());
  EXPECT_TRUE(taken->empty());
  wchar_t buffer[4];
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(GetEnvironmentVariableW(L"ELVANO_TEST_SECRET", buffer, 4), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
}

}  // namespace
}  // namespace elvano::platform
