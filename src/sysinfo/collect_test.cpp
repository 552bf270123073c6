/*
 * Tests both Collect procedures against fake host sources built from plain public fields.
 * FakeWindows logs every call, so the healthy run can check the order of reads; FakePosix serves
 * files from a map. Each parameterized case changes the healthy machine in one way and states
 * whether collection succeeds, what the values then are and, on Windows, whether systeminfo was
 * reached. Both fakes hand out host names from a list, one per read, so a case can fail just the
 * first read or just the second.
 */
#include "sysinfo/collect.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace elvano::sysinfo {
namespace {

using platform::ProcessOutput;
using platform::WindowsVersion;

const std::string kCurrentVersion = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// One CSV record of quoted fields with the system type as the fourteenth field, followed by
// `extra_fields` filler fields and CRLF; changing `extra_fields` gives records of different
// lengths.
std::string systeminfoRecord(const std::string& system_type, int extra_fields = 3) {
  std::string record =
      "\"DESKTOP-7H2K9Q\",\"Microsoft Windows 10 Pro\",\"10.0.22631 N/A Build 22631\","
      "\"Microsoft Corporation\",\"Standalone Workstation\",\"Multiprocessor Free\",\"user\","
      "\"\",\"00330-80000-00000-AA123\",\"3/14/2023, 9:26:53 AM\",\"5/2/2024, 8:01:12 AM\","
      "\"Dell Inc.\",\"OptiPlex 7070\",\"" +
      system_type + "\"";
  // Three extras by default give 17 fields per record.
  for (int i = 0; i < extra_fields; ++i) record += ",\"x\"";
  return record + "\r\n";
}

// A Windows machine made of plain values; every call is logged.
class FakeWindows : public platform::WindowsHostSource {
 public:
  // 16 GiB, the value the healthy test expects back.
  std::optional<std::uint64_t> memory = 17179869184;
  // Two entries because Collect reads the host name twice; a third read would get nullopt.
  std::vector<std::optional<std::string>> hostnames{"DESKTOP-7H2K9Q", "DESKTOP-7H2K9Q"};
  // Differs from system_cpus so the tests can tell which count was used: 8 when affinity is known,
  // 12 when it is not.
  std::optional<std::uint32_t> affinity = 8;
  std::uint32_t system_cpus = 12;
  // Major, minor, build and a product type of 1, which the healthy test expects as the family
  // "Standalone Workstation".
  std::optional<WindowsVersion> version = WindowsVersion{10, 0, 22631, 1};
  // CSDVersion is absent, so its read fails and the product name gets no suffix.
  std::map<std::string, std::string> values{{"ProductName", "Windows 10 Pro"},
                                            {"CurrentBuildNumber", "22631"}};
  // 36 characters in upper case; the healthy result holds them lower-cased.
  Result<std::string> guid = std::string("3F2504E0-4F89-11D3-9A0C-0305E82C3301");
  Result<ProcessOutput> systeminfo =
      ProcessOutput{0, "\r\n" + systeminfoRecord("x64-based PC"), "ignored"};
  // Names in call order; registry reads log the value name, so the log shows which values were
  // asked for.
  std::vector<std::string> calls;

  std::optional<std::uint64_t> TotalPhysicalMemory() override {
    calls.push_back("memory");
    return memory;
  }
  std::optional<std::string> PhysicalDnsHostname() override {
    calls.push_back("hostname");
    // Each read takes the next list entry, and reads past the end get nullopt.
    const std::size_t index = hostname_reads_++;
    return index < hostnames.size() ? hostnames[index] : std::nullopt;
  }
  std::optional<std::uint32_t> AffinityProcessorCount() override {
    calls.push_back("affinity");
    return affinity;
  }
  std::uint32_t SystemProcessorCount() override {
    calls.push_back("system cpus");
    return system_cpus;
  }
  std::optional<WindowsVersion> RtlVersion() override {
    calls.push_back("version");
    return version;
  }
  Result<std::string> RegistryString(const std::string& key, const std::string& value) override {
    calls.push_back(value);
    // Every registry read must be of the CurrentVersion key.
    EXPECT_EQ(key, kCurrentVersion);
    const auto found = values.find(value);
    // Values missing from the map fail, so erasing one in a case makes that read fail.
    if (found == values.end()) return Fail("value not found");
    return found->second;
  }
  Result<std::string> MachineGuid() override {
    calls.push_back("guid");
    return guid;
  }
  Result<ProcessOutput> Run(const std::string& name,
                            const std::vector<std::string>& args) override {
    calls.push_back("run");
    EXPECT_EQ(name, "systeminfo");
    // Fixes the exact arguments: no header row and CSV format.
    EXPECT_EQ(args, (std::vector<std::string>{"/NH", "/FO", "CSV"}));
    return systeminfo;
  }

 private:
  // Starts at 0, so each new fake begins with the first host name.
  std::size_t hostname_reads_ = 0;
};

TEST(CollectWindows, BuildsTheWholeRecordInOrder) {
  FakeWindows source;
  const auto result = Collect(source);
  ASSERT_TRUE(result.ok()) << result.detail();
  const SystemInfo& info = result.value();
  EXPECT_EQ(info.Architecture, "x64-based PC");
  // 8 from affinity, not the 12 system processors.
  EXPECT_EQ(info.Cpus, 8);
  // The GUID lower-cased with its dashes kept.
  EXPECT_EQ(info.HostId, "3f2504e0-4f89-11d3-9a0c-0305e82c3301");
  EXPECT_EQ(info.Hostname, "DESKTOP-7H2K9Q");
  // KernelVersion repeats PlatformVersion on Windows.
  EXPECT_EQ(info.KernelVersion, "10.0.22631 Build 22631");
  EXPECT_EQ(info.Os, "windows");
  // Build 22631 makes "Windows 10 Pro" read as Windows 11; the OlderBuild case keeps 10 with build
  // 19045.
  EXPECT_EQ(info.Platform, "Microsoft Windows 11 Pro");
  EXPECT_EQ(info.PlatformFamily, "Standalone Workstation");
  EXPECT_EQ(info.PlatformVersion, "10.0.22631 Build 22631");
  EXPECT_EQ(info.TotalMemory, 17179869184u);
  EXPECT_EQ(info.VirtRole, "");
  EXPECT_EQ(info.VirtSystem, "");
  // There is no "system cpus" entry because affinity was known, and CSDVersion is asked for and
  // fails. "run" comes last, after all host information.
  EXPECT_EQ(source.calls, (std::vector<std::string>{"memory", "hostname", "affinity", "hostname",
                                                    "version", "ProductName", "CurrentBuildNumber",
                                                    "CSDVersion", "guid", "run"}));
}

// Each case changes the healthy machine in one way.
struct WindowsCase {
  const char* name;
  std::function<void(FakeWindows&)> change;
  bool ok;
  // May be left empty; the test calls it only when it is set and collection succeeded.
  std::function<void(const SystemInfo&)> check;  // when ok
  // Whether the call log ends with "run"; false when collection stops before systeminfo.
  bool runs_systeminfo = true;
};

class CollectWindowsCases : public ::testing::TestWithParam<WindowsCase> {};

TEST_P(CollectWindowsCases, KeepsOrFailsTheCollection) {
  FakeWindows source;
  GetParam().change(source);
  const auto result = Collect(source);
  // On a mismatch the failure detail is printed with the assertion.
  ASSERT_EQ(result.ok(), GetParam().ok) << (result.ok() ? "" : result.detail());
  if (result.ok() && GetParam().check) GetParam().check(result.value());
  // Checks for an empty log before reading back().
  const bool ran = !source.calls.empty() && source.calls.back() == "run";
  EXPECT_EQ(ran, GetParam().runs_systeminfo);
}

// Passed by failing cases, which have no result to check.
void none(const SystemInfo&) {}

// The last argument names each instance after its case, so failures are reported by name.
INSTANTIATE_TEST_SUITE_P(
    Cases, CollectWindowsCases,
    ::testing::Values(
        WindowsCase{"MemoryUnreadable", [](FakeWindows& s) { s.memory.reset(); }, true,
                    [](const SystemInfo& i) { EXPECT_EQ(i.TotalMemory, 0u); }},
        WindowsCase{"FirstHostnameReadFails",
                    [](FakeWindows& s) {
                      // The stored name comes from the first read and stays empty, while the
                      // successful second read lets collection go on.
                      s.hostnames = {std::nullopt, "HOST"};
                    },
                    true, [](const SystemInfo& i) { EXPECT_EQ(i.Hostname, ""); }},
        WindowsCase{"SecondHostnameReadFails",
                    [](FakeWindows& s) {
                      // The required second read fails, ending collection before the platform is
                      // read and before systeminfo runs.
                      s.hostnames = {"HOST", std::nullopt};
                    },
                    false, none, false},
        WindowsCase{"AffinityUnknown", [](FakeWindows& s) { s.affinity.reset(); }, true,
                    [](const SystemInfo& i) { EXPECT_EQ(i.Cpus, 12); }},
        WindowsCase{"ProcessorCountBeyondInt32",
                    [](FakeWindows& s) {
                      // Without affinity the system count is used.
                      s.affinity.reset();
                      // Beyond int32, so Cpus is clamped to 2147483647.
                      s.system_cpus = 0xFFFFFFFF;
                    },
                    true, [](const SystemInfo& i) { EXPECT_EQ(i.Cpus, 2147483647); }},
        WindowsCase{"VersionUnreadable", [](FakeWindows& s) { s.version.reset(); }, false, none,
                    false},
        WindowsCase{"ProductNameUnreadable", [](FakeWindows& s) { s.values.erase("ProductName"); },
                    false, none, false},
        WindowsCase{"BuildNumberUnreadable",
                    [](FakeWindows& s) { s.values.erase("CurrentBuildNumber"); }, true,
                    [](const SystemInfo& i) { EXPECT_EQ(i.Platform, "Microsoft Windows 10 Pro"); }},
        WindowsCase{"OlderBuild", [](FakeWindows& s) { s.values["CurrentBuildNumber"] = "19045"; },
                    true,
                    [](const SystemInfo& i) { EXPECT_EQ(i.Platform, "Microsoft Windows 10 Pro"); }},
        WindowsCase{"ServicePack",
                    [](FakeWindows& s) {
                      // Not a Windows 10 name, so no build number is read; the service pack joins
                      // the product name after a space.
                      s.values = {{"ProductName", "Windows 7 Professional"},
                                  {"CSDVersion", "Service Pack 1"}};
                      // The build appears twice in PlatformVersion: "6.1.7601 Build 7601".
                      s.version = WindowsVersion{6, 1, 7601, 1};
                    },
                    true,
                    [](const SystemInfo& i) {
                      EXPECT_EQ(i.Platform, "Microsoft Windows 7 Professional Service Pack 1");
                      EXPECT_EQ(i.PlatformVersion, "6.1.7601 Build 7601");
                    }},
        WindowsCase{"DomainController",
                    [](FakeWindows& s) {
                      s.values = {{"ProductName", "Windows Server 2022 Standard"}};
                      // Product type 2, which the family reads as "Server (Domain Controller)".
                      s.version = WindowsVersion{10, 0, 20348, 2};
                    },
                    true,
                    [](const SystemInfo& i) {
                      EXPECT_EQ(i.PlatformFamily, "Server (Domain Controller)");
                      EXPECT_EQ(i.Platform, "Microsoft Windows Server 2022 Standard");
                    }},
        WindowsCase{"QuotedProductName",
                    [](FakeWindows& s) { s.values["ProductName"] = "Windows 10 Pro\"\""; }, true,
                    [](const SystemInfo& i) { EXPECT_EQ(i.Platform, "Microsoft Windows 11 Pro"); }},
        WindowsCase{"GuidUnreadable", [](FakeWindows& s) { s.guid = Fail("no value"); }, false,
                    none, false},
        WindowsCase{"GuidOf35", [](FakeWindows& s) { s.guid = std::string(35, 'A'); }, false, none,
                    false},
        WindowsCase{"GuidOf37", [](FakeWindows& s) { s.guid = std::string(37, 'A'); }, false, none,
                    false},
        WindowsCase{"SysteminfoDoesNotStart",
                    [](FakeWindows& s) { s.systeminfo = Fail("not found"); }, false},
        WindowsCase{"SysteminfoExitsNonZero",
                    [](FakeWindows& s) {
                      // A non-zero exit fails even though the record is good.
                      s.systeminfo = ProcessOutput{1, systeminfoRecord("x64-based PC"), ""};
                    },
                    false},
        WindowsCase{"SysteminfoPrintsNothing",
                    [](FakeWindows& s) {
                      // No output at all fails.
                      s.systeminfo = ProcessOutput{0, "", ""};
                    },
                    false},
        WindowsCase{"SysteminfoShortRecord",
                    [](FakeWindows& s) {
                      // Only two fields, too few to reach the system type.
                      s.systeminfo = ProcessOutput{0, "\"a\",\"b\"\r\n", ""};
                    },
                    false},
        WindowsCase{"SysteminfoRagged",
                    [](FakeWindows& s) {
                      // Two records of 17 and 16 fields; output with ragged records is refused.
                      s.systeminfo = ProcessOutput{
                          0, systeminfoRecord("x64-based PC") + systeminfoRecord("x", 2), ""};
                    },
                    false},
        WindowsCase{"SysteminfoOtherCodePage",
                    [](FakeWindows& s) {
                      // A byte that is not valid UTF-8 passes through collection unchanged.
                      s.systeminfo = ProcessOutput{0, systeminfoRecord("PC \xe0 base x64"), ""};
                    },
                    true,
                    [](const SystemInfo& i) { EXPECT_EQ(i.Architecture, "PC \xe0 base x64"); }}),
    [](const ::testing::TestParamInfo<WindowsCase>& param) { return param.param.name; });

TEST(CollectWindows, NoRecordFromSysteminfoHasItsOwnText) {
  FakeWindows source;
  // Only a line end and no record gives its own failure text, checked exactly below.
  source.systeminfo = ProcessOutput{0, "\r\n", ""};
  const auto result = Collect(source);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.detail(), "Failed to parse the output of systeminfo as a CSV");
}

// A Linux machine made of plain values and files.
class FakePosix : public platform::PosixHostSource {
 public:
  // 8 GiB.
  std::optional<std::uint64_t> memory = 8u << 30;
  // Two entries for the two host name reads, as on Windows.
  std::vector<std::optional<std::string>> hostnames{"build-01", "build-01"};
  std::uint32_t cpus = 4;
  std::optional<platform::UnameValues> uname =
      platform::UnameValues{"Linux", "6.1.0-18-amd64", "#1 SMP", "x86_64"};
  // The os-release has no ID_LIKE, and the machine-id is 32 upper-case hex digits; the dbus and
  // product_uuid files are absent.
  std::map<std::string, std::string> files{
      {"/etc/os-release",
       "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
       "VERSION_ID=\"12\"\nID=debian\n"},
      {"/etc/machine-id", "3D1219C7C4C5404AAA1F6D2A48ADFDA4\n"}};

  std::optional<std::uint64_t> TotalPhysicalMemory() override { return memory; }
  std::optional<std::string> Hostname() override {
    const std::size_t index = hostname_reads_++;
    return index < hostnames.size() ? hostnames[index] : std::nullopt;
  }
  std::uint32_t ProcessorCount() override { return cpus; }
  std::optional<platform::UnameValues> Uname() override { return uname; }
  std::optional<std::string> ReadTextFile(const std::string& path) override {
    const auto found = files.find(path);
    // Paths not in the map read as missing files.
    if (found == files.end()) return std::nullopt;
    return found->second;
  }

 private:
  std::size_t hostname_reads_ = 0;
};

TEST(CollectPosix, BuildsTheWholeRecord) {
  FakePosix source;
  const auto result = Collect(source);
  ASSERT_TRUE(result.ok()) << result.detail();
  const SystemInfo& info = result.value();
  EXPECT_EQ(info.Architecture, "x86_64");
  EXPECT_EQ(info.Cpus, 4);
  // The 32 digits lower-cased and grouped 8-4-4-4-12.
  EXPECT_EQ(info.HostId, "3d1219c7-c4c5-404a-aa1f-6d2a48adfda4");
  EXPECT_EQ(info.Hostname, "build-01");
  EXPECT_EQ(info.KernelVersion, "6.1.0-18-amd64");
  EXPECT_EQ(info.Os, "linux");
  // PRETTY_NAME wins over NAME, and its quotes are gone.
  EXPECT_EQ(info.Platform, "Debian GNU/Linux 12 (bookworm)");
  // There is no ID_LIKE, so the family is ID.
  EXPECT_EQ(info.PlatformFamily, "debian");
  EXPECT_EQ(info.PlatformVersion, "12");
  EXPECT_EQ(info.TotalMemory, 8u << 30);
  EXPECT_EQ(info.VirtRole, "");
  EXPECT_EQ(info.VirtSystem, "");
}

struct PosixCase {
  const char* name;
  std::function<void(FakePosix&)> change;
  bool ok;
  std::function<void(const SystemInfo&)> check;
};

class CollectPosixCases : public ::testing::TestWithParam<PosixCase> {};

TEST_P(CollectPosixCases, KeepsOrFailsTheCollection) {
  FakePosix source;
  GetParam().change(source);
  const auto result = Collect(source);
  ASSERT_EQ(result.ok(), GetParam().ok) << (result.ok() ? "" : result.detail());
  // Called without checking that it is set, so every case passes a function, failing ones
  // included.
  if (result.ok()) GetParam().check(result.value());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CollectPosixCases,
    ::testing::Values(
        PosixCase{"MemoryUnreadable", [](FakePosix& s) { s.memory.reset(); }, true,
                  [](const SystemInfo& i) { EXPECT_EQ(i.TotalMemory, 0u); }},
        PosixCase{"SecondHostnameReadFails",
                  [](FakePosix& s) {
                    // The second, required read fails.
                    s.hostnames = {"x", std::nullopt};
                  },
                  false, none},
        PosixCase{"UnameFails", [](FakePosix& s) { s.uname.reset(); }, false, none},
        PosixCase{"MachineIdFromDbus",
                  [](FakePosix& s) {
                    // Not 32 hex digits, so the next file is tried.
                    s.files["/etc/machine-id"] = "uninitialized\n";
                    // Mixed case comes out lower-cased and dashed.
                    s.files["/var/lib/dbus/machine-id"] = "0123456789abcdef0123456789ABCDEF";
                  },
                  true,
                  [](const SystemInfo& i) {
                    EXPECT_EQ(i.HostId, "01234567-89ab-cdef-0123-456789abcdef");
                  }},
        PosixCase{"NoMachineId", [](FakePosix& s) { s.files.erase("/etc/machine-id"); }, false,
                  none},
        PosixCase{"ProductUuidWithoutMachineId",
                  [](FakePosix& s) {
                    s.files.erase("/etc/machine-id");
                    // Already in dashed form; it is only lower-cased, and the newline is dropped.
                    s.files["/sys/class/dmi/id/product_uuid"] =
                        "4C4C4544-0042-3510-8052-B4C04F4E4D32\n";
                  },
                  true,
                  [](const SystemInfo& i) {
                    EXPECT_EQ(i.HostId, "4c4c4544-0042-3510-8052-b4c04f4e4d32");
                  }},
        PosixCase{"MalformedMachineIds",
                  [](FakePosix& s) {
                    // Both the empty id and the three-digit id fail, and no product_uuid exists,
                    // so collection fails.
                    s.files["/etc/machine-id"] = "";
                    s.files["/var/lib/dbus/machine-id"] = "123";
                  },
                  false, none},
        PosixCase{"OsReleaseUnderUsrLib",
                  [](FakePosix& s) {
                    s.files.erase("/etc/os-release");
                    // No PRETTY_NAME, so NAME is used; unquoted values are read too.
                    s.files["/usr/lib/os-release"] = "NAME=Fedora\nID=fedora\nVERSION_ID=40\n";
                  },
                  true,
                  [](const SystemInfo& i) {
                    EXPECT_EQ(i.Platform, "Fedora");
                    EXPECT_EQ(i.PlatformFamily, "fedora");
                    EXPECT_EQ(i.PlatformVersion, "40");
                  }},
        PosixCase{"DerivedDistribution",
                  [](FakePosix& s) {
                    // ID_LIKE wins over ID for the family, and without VERSION_ID the version is
                    // empty.
                    s.files["/etc/os-release"] =
                        "PRETTY_NAME=\"Ubuntu 22.04.4 LTS\"\nID=ubuntu\nID_LIKE=debian\n";
                  },
                  true,
                  [](const SystemInfo& i) {
                    EXPECT_EQ(i.Platform, "Ubuntu 22.04.4 LTS");
                    EXPECT_EQ(i.PlatformFamily, "debian");
                    EXPECT_EQ(i.PlatformVersion, "");
                  }},
        PosixCase{"NoOsRelease", [](FakePosix& s) { s.files.erase("/etc/os-release"); }, true,
                  [](const SystemInfo& i) {
                    // Without either os-release file the fallbacks apply.
                    EXPECT_EQ(i.Platform, "Linux");
                    EXPECT_EQ(i.PlatformFamily, "linux");
                  }},
        PosixCase{"QuotesStripped",
                  [](FakePosix& s) { s.files["/etc/os-release"] = "NAME='\"Quoted\"'\n"; }, true,
                  [](const SystemInfo& i) { EXPECT_EQ(i.Platform, "Quoted"); }}),
    [](const ::testing::TestParamInfo<PosixCase>& param) { return param.param.name; });

}  // namespace
}  // namespace elvano::sysinfo
