#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

#include "platform/elevation.h"
#include "support/win32_testing.h"

namespace elvano::platform {
namespace {

// The Administrators group among the process token's groups, enabled and not
// for denying only: read from the token's list itself, not by the check
// under test.
bool AdministratorsEnabledInProcessToken() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    ADD_FAILURE() << "OpenProcessToken: " << GetLastError();
    return false;
  }
  DWORD size = 0;
  GetTokenInformation(token, TokenGroups, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  const bool read = size > 0 && GetTokenInformation(token, TokenGroups, buffer.data(), size, &size);
  CloseHandle(token);
  if (!read) {
    ADD_FAILURE() << "GetTokenInformation(TokenGroups): " << GetLastError();
    return false;
  }
  BYTE administrators[SECURITY_MAX_SID_SIZE];
  DWORD sid_size = sizeof administrators;
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &sid_size)) {
    ADD_FAILURE() << "CreateWellKnownSid: " << GetLastError();
    return false;
  }
  const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer.data());
  for (DWORD i = 0; i < groups->GroupCount; ++i) {
    const SID_AND_ATTRIBUTES& group = groups->Groups[i];
    if (EqualSid(group.Sid, administrators)) {
      return (group.Attributes & SE_GROUP_ENABLED) != 0 &&
             (group.Attributes & SE_GROUP_USE_FOR_DENY_ONLY) == 0;
    }
  }
  return false;
}

TEST(ElevationWin32, AgreesWithTheGroupsOfTheProcessToken) {
  EXPECT_EQ(HasAdministratorRights(), AdministratorsEnabledInProcessToken());
}

// Wine runs every program as an elevated administrator: the real check, made
// there, finds the rights and lets the run go on.
TEST(ElevationWin32, WinesDefaultUserHoldsTheRights) {
  if (!testing::UnderWine()) GTEST_SKIP() << "the account of this Windows machine decides";
  EXPECT_TRUE(HasAdministratorRights());
}

// The token of an administrator's console that was not elevated: the same
// user, the Administrators group held for denying only. The thread takes it
// on, and the real check answers for it.
TEST(ElevationWin32, AnAdministratorsTokenThatWasNotElevatedHasNoRights) {
  HANDLE process_token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(),
                               TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_IMPERSONATE, &process_token));
  BYTE administrators[SECURITY_MAX_SID_SIZE];
  DWORD sid_size = sizeof administrators;
  ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &sid_size));
  SID_AND_ATTRIBUTES disabled{administrators, 0};
  HANDLE restricted = nullptr;
  const BOOL made =
      CreateRestrictedToken(process_token, 0, 1, &disabled, 0, nullptr, 0, nullptr, &restricted);
  CloseHandle(process_token);
  ASSERT_TRUE(made) << GetLastError();
  HANDLE impersonation = nullptr;
  const BOOL duplicated = DuplicateToken(restricted, SecurityImpersonation, &impersonation);
  CloseHandle(restricted);
  ASSERT_TRUE(duplicated) << GetLastError();
  ASSERT_TRUE(SetThreadToken(nullptr, impersonation)) << GetLastError();
  const bool held = HasAdministratorRights();
  RevertToSelf();
  CloseHandle(impersonation);
  EXPECT_FALSE(held);
}

}  // namespace
}  // namespace elvano::platform
