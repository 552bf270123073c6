/*
 * Tests Clean field by field and checks GetSystemInfo against what uname, gethostname, sysconf and
 * the machine-id file report. The string bounds are covered by one parameterized test over every
 * bounded field, reached through a pointer to member. The live test is skipped on a machine
 * without a usable machine-id.
 */
#include "sysinfo/system_info.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace elvano::sysinfo {
namespace {

std::string repeat(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Names one string field by pointer to member, with its bound in characters, so one test body
// covers every bounded field.
struct Bound {
  const char* name;
  std::string SystemInfo::*field;
  std::size_t limit;
};

class CleanBound : public ::testing::TestWithParam<Bound> {};

TEST_P(CleanBound, CutsTheFieldToItsBoundInCharacters) {
  const Bound& bound = GetParam();
  struct Case {
    std::string value;
    std::string expected;
  };
  const std::string at_bound = repeat("a", bound.limit);
  // For the last case, "x" is one character and each lone 0xff byte is another, so a bound of 15
  // keeps 7 pairs (14 characters) plus one "x".
  const Case cases[] = {
      {"", ""},
      {at_bound, at_bound},
      {at_bound + "b", at_bound},
      {at_bound + "bcd", at_bound},
      // Two-byte characters: within the bound in characters though not in bytes.
      {repeat("\xc3\xa9", bound.limit), repeat("\xc3\xa9", bound.limit)},
      {repeat("\xc3\xa9", bound.limit + 1), repeat("\xc3\xa9", bound.limit)},
      // Each byte outside valid UTF-8 counts as one character.
      {repeat("\xe0", bound.limit + 1), repeat("\xe0", bound.limit)},
      {repeat("x\xff", bound.limit),
       repeat("x\xff", bound.limit / 2) + (bound.limit % 2 ? "x" : "")},
  };
  for (const Case& c : cases) {
    SystemInfo info;
    // Only this field is set, so any other field Clean changes cannot affect the check.
    info.*bound.field = c.value;
    info.Clean();
    EXPECT_EQ(info.*bound.field, c.expected)
        << bound.name << " from " << c.value.size() << " bytes";
  }
}

// The last argument names each instance after its field, for example CleanBound/Fields/Hostname.
INSTANTIATE_TEST_SUITE_P(
    Fields, CleanBound,
    ::testing::Values(Bound{"Architecture", &SystemInfo::Architecture, 15},
                      Bound{"HostId", &SystemInfo::HostId, 45},
                      Bound{"Hostname", &SystemInfo::Hostname, 64},
                      Bound{"KernelVersion", &SystemInfo::KernelVersion, 40},
                      Bound{"Os", &SystemInfo::Os, 15},
                      Bound{"Platform", &SystemInfo::Platform, 75},
                      Bound{"PlatformFamily", &SystemInfo::PlatformFamily, 40},
                      Bound{"PlatformVersion", &SystemInfo::PlatformVersion, 40},
                      Bound{"VirtRole", &SystemInfo::VirtRole, 15},
                      Bound{"VirtSystem", &SystemInfo::VirtSystem, 30}),
    [](const ::testing::TestParamInfo<Bound>& param) { return param.param.name; });

// An Architecture of exactly 15 characters stays whole, a 65-character Hostname loses one
// character, and counts within range (8 CPUs, 16 GiB) are left as they are.
TEST(Clean, TouchesOnlyTheFieldOverItsBound) {
  SystemInfo info;
  info.Architecture = "x64-based PC 16";  // 15 characters
  info.Hostname = repeat("h", 65);
  info.Cpus = 8;
  info.TotalMemory = 17179869184;
  info.Clean();
  EXPECT_EQ(info.Architecture, "x64-based PC 16");
  EXPECT_EQ(info.Hostname, repeat("h", 64));
  EXPECT_EQ(info.Cpus, 8);
  EXPECT_EQ(info.TotalMemory, 17179869184u);
}

// The rows cover each side of both bounds: -5 and 0 rise to 1, and 1025 and INT32_MAX fall to
// 1024. Memory of 0 stays 0, and anything above 2^40 falls to exactly 2^40.
TEST(Clean, ClampsTheCounts) {
  struct Case {
    std::int32_t cpus;
    std::int32_t cpus_after;
    std::uint64_t memory;
    std::uint64_t memory_after;
  };
  const Case cases[] = {
      {-5, 1, 0, 0},
      {0, 1, 1, 1},
      {1, 1, 1099511627775, 1099511627775},
      {1024, 1024, 1099511627776, 1099511627776},
      {1025, 1024, 1099511627777, 1099511627776},
      {2147483647, 1024, 18446744073709551615u, 1099511627776},
  };
  for (const Case& c : cases) {
    SystemInfo info;
    info.Cpus = c.cpus;
    info.TotalMemory = c.memory;
    info.Clean();
    EXPECT_EQ(info.Cpus, c.cpus_after) << c.cpus;
    EXPECT_EQ(info.TotalMemory, c.memory_after) << c.memory;
  }
}

// The caller only checks the size, so a file that can't be read counts as too short.
std::string readFile(const char* path) {
  std::ifstream file(path);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

// The description of the machine the tests run on, checked against what the
// system reports by other ways.
TEST(GetSystemInfo, DescribesThisLinuxMachine) {
  std::string machine_id = readFile("/etc/machine-id");
  // The second path is tried only when the first gives fewer than the 32 hex digits of an id.
  if (machine_id.size() < 32) machine_id = readFile("/var/lib/dbus/machine-id");
  if (machine_id.size() < 32) GTEST_SKIP() << "this machine has no machine-id";

  const auto result = GetSystemInfo();
  ASSERT_TRUE(result.ok()) << result.detail();
  const SystemInfo& info = result.value();

  utsname names{};
  ASSERT_EQ(::uname(&names), 0);
  char hostname[256] = {};
  // The buffer is zeroed and one byte is held back, so the name stays terminated even when it is
  // cut.
  ASSERT_EQ(::gethostname(hostname, sizeof hostname - 1), 0);
  EXPECT_EQ(info.Os, "linux");
  EXPECT_EQ(info.Architecture, names.machine);
  EXPECT_EQ(info.KernelVersion, names.release);
  EXPECT_EQ(info.Hostname, hostname);
  EXPECT_GE(info.Cpus, 1);
  // The count can't exceed the processors the system has configured.
  EXPECT_LE(info.Cpus, ::sysconf(_SC_NPROCESSORS_CONF));
  EXPECT_GT(info.TotalMemory, 0u);
  // 36 bytes means 32 hex digits plus 4 hyphens. With the hyphens removed, they must equal the
  // file's first 32 bytes, which leaves out its line end.
  ASSERT_EQ(info.HostId.size(), 36u);
  std::string digits = info.HostId;
  std::erase(digits, '-');
  EXPECT_EQ(digits, machine_id.substr(0, 32));
  EXPECT_FALSE(info.Platform.empty());
}

}  // namespace
}  // namespace elvano::sysinfo
