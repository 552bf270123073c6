/*
 * Tests the Windows host source on the machine that runs the tests. Its values are checked against
 * plain bounds and against what other Windows calls report. Each test gets a fresh source from
 * MakeHostSource. The registry tests rely on the CurrentVersion and Cryptography keys being
 * present, and the Run test relies on the test binary answering its --child arguments.
 */
#include <windows.h>
// After windows.h.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "platform/hostname.h"
#include "platform/sysinfo_source.h"
#include "support/win32_testing.h"

namespace elvano::platform {
namespace {

// The raw values of the machine the tests run on, checked against what
// Windows reports through other calls.
class HostSourceWin32Test : public ::testing::Test {
 protected:
  std::unique_ptr<NativeHostSource> source_ = MakeHostSource();
};

TEST_F(HostSourceWin32Test, MemoryProcessorsAndVersion) {
  const auto memory = source_->TotalPhysicalMemory();
  ASSERT_TRUE(memory.has_value());
  // 64 MiB is a sanity floor, not an exact expected size.
  EXPECT_GT(*memory, 64u * 1024 * 1024);

  const std::uint32_t system = source_->SystemProcessorCount();
  EXPECT_GE(system, 1u);
  const auto affinity = source_->AffinityProcessorCount();
  ASSERT_TRUE(affinity.has_value());
  EXPECT_GE(*affinity, 1u);
  // The test expects the affinity count never to exceed the count GetSystemInfo reports.
  EXPECT_LE(*affinity, system);

  const auto version = source_->RtlVersion();
  ASSERT_TRUE(version.has_value());
  EXPECT_GE(version->major, 6u);
  EXPECT_GT(version->build, 0u);
  // product_type is printed as an int, so a failing value shows as a number rather than a
  // character.
  EXPECT_TRUE(version->product_type >= 1 && version->product_type <= 3)
      << int{version->product_type};
}

TEST_F(HostSourceWin32Test, HostNameIsThePhysicalDnsName) {
  const auto name = source_->PhysicalDnsHostname();
  ASSERT_TRUE(name.has_value());
  wchar_t buffer[256];
  DWORD size = static_cast<DWORD>(std::size(buffer));
  ASSERT_TRUE(GetComputerNameExW(ComputerNamePhysicalDnsHostname, buffer, &size));
  const std::wstring wide(buffer, size);
  EXPECT_EQ(*name, std::string(wide.begin(), wide.end()));  // host names are ASCII here
  // The source delegates to HostName, so both must give the same text.
  EXPECT_EQ(HostName(), name);
}

TEST_F(HostSourceWin32Test, RegistryStringsAreReadFromTheMachineKey) {
  const auto product =
      source_->RegistryString("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "ProductName");
  ASSERT_TRUE(product) << product.detail();
  EXPECT_FALSE(product.value().empty());
  EXPECT_EQ(product.value().find('\0'), std::string::npos);

  // A missing value and a missing key must each fail, which the Result shows by converting to
  // false.
  EXPECT_FALSE(source_->RegistryString("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                                       "NoSuchValueOfElvano"));
  EXPECT_FALSE(source_->RegistryString("SOFTWARE\\NoSuchKeyOfElvano", "ProductName"));
}

TEST_F(HostSourceWin32Test, MachineGuidIsThirtySixCharacters) {
  const auto guid = source_->MachineGuid();
  ASSERT_TRUE(guid) << guid.detail();
  // 36 characters means 8-4-4-4-12 hex digits, with hyphens at positions 8, 13, 18 and 23.
  ASSERT_EQ(guid.value().size(), 36u) << guid.value();
  for (std::size_t i = 0; i < guid.value().size(); ++i) {
    const char c = guid.value()[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(c, '-') << guid.value();
    } else {
      EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c))) << guid.value();
    }
  }
}

TEST_F(HostSourceWin32Test, RunStartsAProgramByName) {
  // PATH is set to the test binary's folder so that Run can find the binary by its stem, without
  // the extension.
  testing::ScopedEnvironment path(L"PATH", testing::SelfPath().parent_path().wstring());
  const std::string self = testing::SelfPath().stem().string();
  // The child writes "CSV" to standard output and exits with code 3, which checks that Run
  // captures both the output and the exit code.
  const auto run = source_->Run(self, {"--child", "out", "CSV", "exit", "3"});
  ASSERT_TRUE(run) << run.detail();
  EXPECT_EQ(run.value().out, "CSV");
  EXPECT_EQ(run.value().exit_code, 3);
}

}  // namespace
}  // namespace elvano::platform
