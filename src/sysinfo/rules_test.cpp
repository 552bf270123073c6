/*
 * Tests each rule in rules.h against fixed inputs, mostly through parameterized suites whose cases
 * pair an input with the expected result, where nothing stands for a failure. The systeminfo cases
 * use one full record plus records of numbered fields built by fields(). The host-id suites check
 * normalization to lower-case 8-4-4-4-12 form and the order in which HostIdFromFiles tries its
 * sources. os-release parsing and quote stripping are each checked by a single test.
 */
#include "sysinfo/rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace elvano::sysinfo {
namespace {

// One record as `systeminfo /NH /FO CSV` writes it on an English system,
// preceded by the empty line the command starts with.
const std::string kSysteminfo =
    "\r\n"
    "\"DESKTOP-7H2K9Q\",\"Microsoft Windows 10 Pro\",\"10.0.19045 N/A Build 19045\","
    "\"Microsoft Corporation\",\"Standalone Workstation\",\"Multiprocessor Free\",\"user\",\"\","
    "\"00330-80000-00000-AA123\",\"3/14/2023, 9:26:53 AM\",\"5/2/2024, 8:01:12 AM\","
    "\"Dell Inc.\",\"OptiPlex 7070\",\"x64-based PC\","
    "\"1 Processor(s) Installed.,[01]: Intel64 Family 6 Model 158 Stepping 13 GenuineIntel ~3000 "
    "Mhz\",\"Dell Inc. 1.22.0, 8/7/2023\",\"C:\\Windows\",\"C:\\Windows\\system32\","
    "\"\\Device\\HarddiskVolume1\",\"en-us;English (United States)\","
    "\"en-us;English (United States)\",\"(UTC+01:00) Amsterdam, Berlin, Bern, Rome\","
    "\"16,162 MB\",\"9,874 MB\",\"18,594 MB\",\"11,517 MB\",\"7,077 MB\","
    "\"C:\\pagefile.sys\",\"WORKGROUP\",\"\\\\DESKTOP-7H2K9Q\",\"3 Hotfix(s) Installed.,[01]: "
    "KB5034441,[02]: KB5011048,[03]: KB5034763\",\"1 NIC(s) Installed.,[01]: Intel(R) Ethernet\","
    "\"A hypervisor has been detected.\"\r\n";

// Builds one CRLF-ended record of count quoted fields named by their index. fields(3) is
// "f0","f1","f2" followed by CR LF, so field 13 reads f13 whenever count is at least 14.
std::string fields(int count) {
  std::string record;
  for (int i = 0; i < count; ++i) record += (i ? ",\"f" : "\"f") + std::to_string(i) + "\"";
  return record + "\r\n";
}

struct ArchitectureCase {
  const char* name;
  std::string output;
  std::optional<std::string> architecture;  // nothing: the collection fails
};

class Architecture : public ::testing::TestWithParam<ArchitectureCase> {};

// Success must match whether an architecture is expected, and the value is compared only on
// success.
TEST_P(Architecture, IsThe14thFieldOfTheFirstRecord) {
  const auto result = ArchitectureFromSysteminfo(GetParam().output);
  ASSERT_EQ(result.ok(), GetParam().architecture.has_value());
  if (result.ok()) {
    EXPECT_EQ(result.value(), *GetParam().architecture);
  }
}

// BytesNotUtf8 drops the CR LF of a 13-field record and appends a 14th field holding a non-UTF-8
// byte. ThirteenFields is one field short. RecordsDiffer fails inside ParseCsv because its second
// record has 14 fields. NoRecord parses to an empty list.
INSTANTIATE_TEST_SUITE_P(
    Cases, Architecture,
    ::testing::Values(ArchitectureCase{"RealRecord", kSysteminfo, "x64-based PC"},
                      ArchitectureCase{"ExactlyFourteenFields", fields(14), "f13"},
                      ArchitectureCase{"TwoRecordsTakesTheFirst", fields(15) + fields(15), "f13"},
                      // Another code page: the bytes come as they are.
                      ArchitectureCase{
                          "BytesNotUtf8",
                          fields(13).substr(0, fields(13).size() - 2) + ",\"PC \xe0 base x64\"",
                          "PC \xe0 base x64"},
                      ArchitectureCase{"ThirteenFields", fields(13), std::nullopt},
                      ArchitectureCase{"OneField", "\"x\"\r\n", std::nullopt},
                      ArchitectureCase{"RecordsDiffer", fields(15) + fields(14), std::nullopt},
                      ArchitectureCase{"NotCsv", "\"unterminated", std::nullopt},
                      ArchitectureCase{"NoRecord", "\r\n", std::nullopt}),
    [](const ::testing::TestParamInfo<ArchitectureCase>& param) { return param.param.name; });

// All three inputs hold only line ends. ParseCsv succeeds with no records, so the fixed detail
// comes back rather than the CSV error text.
TEST(Architecture, NoRecordHasItsOwnText) {
  for (const char* output : {"", "\r\n\r\n", "\n"}) {
    const auto result = ArchitectureFromSysteminfo(output);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.detail(), "Failed to parse the output of systeminfo as a CSV");
  }
}

// There is no name field, so the suite uses gtest's default index-based test names.
struct ProductCase {
  std::string product;
  std::optional<std::string> build;
  std::optional<std::string> csd;
  std::string expected;
};

class ProductName : public ::testing::TestWithParam<ProductCase> {};

TEST_P(ProductName, FollowsTheNamingRules) {
  EXPECT_EQ(ComposeProductName(GetParam().product, GetParam().build, GetParam().csd),
            GetParam().expected);
}

// For builds, 22000 is the first that switches to Windows 11. Leading zeros and a 21-digit number
// still count. An empty, signed, space-prefixed or suffixed build is not decimal and changes
// nothing. The prefix cases show the Microsoft check is case-sensitive. An empty service-pack text
// still adds a trailing space, and an empty name becomes "Microsoft ".
INSTANTIATE_TEST_SUITE_P(
    Cases, ProductName,
    ::testing::Values(
        ProductCase{"Windows 10 Pro", "22631", {}, "Microsoft Windows 11 Pro"},
        ProductCase{"Windows 10 Pro", "22000", {}, "Microsoft Windows 11 Pro"},
        ProductCase{"Windows 10 Pro", "21999", {}, "Microsoft Windows 10 Pro"},
        ProductCase{"Windows 10 Pro", "19045", {}, "Microsoft Windows 10 Pro"},
        ProductCase{"Windows 10 Pro", "0022631", {}, "Microsoft Windows 11 Pro"},
        ProductCase{"Windows 10 Pro", "100000000000000000000", {}, "Microsoft Windows 11 Pro"},
        ProductCase{"Windows 10 Pro", {}, {}, "Microsoft Windows 10 Pro"},
        ProductCase{"Windows 10 Pro", "", {}, "Microsoft Windows 10 Pro"},
        ProductCase{"Windows 10 Pro", "22631a", {}, "Microsoft Windows 10 Pro"},
        ProductCase{"Windows 10 Pro", " 22631", {}, "Microsoft Windows 10 Pro"},
        ProductCase{"Windows 10 Pro", "-22631", {}, "Microsoft Windows 10 Pro"},
        // Only the first occurrence changes.
        ProductCase{"Windows 10 on Windows 10", "22631", {}, "Microsoft Windows 11 on Windows 10"},
        ProductCase{
            "Microsoft Windows 10 Enterprise", "22631", {}, "Microsoft Windows 11 Enterprise"},
        ProductCase{"MicrosoftWindows", {}, {}, "MicrosoftWindows"},
        ProductCase{"microsoft Windows", {}, {}, "Microsoft microsoft Windows"},
        ProductCase{"Windows 7 Professional",
                    {},
                    "Service Pack 1",
                    "Microsoft Windows 7 Professional Service Pack 1"},
        ProductCase{"Windows Server 2008 R2", {}, "", "Microsoft Windows Server 2008 R2 "},
        ProductCase{"", {}, {}, "Microsoft "}));

// "Windows 1" shows that the check needs the whole "Windows 10" substring.
TEST(ProductName, Windows10IsWhatNeedsTheBuildNumber) {
  EXPECT_TRUE(NamesWindows10("Windows 10 Pro"));
  EXPECT_TRUE(NamesWindows10("Microsoft Windows 10"));
  EXPECT_FALSE(NamesWindows10("Windows 11 Pro"));
  EXPECT_FALSE(NamesWindows10("Windows Server 2019"));
  EXPECT_FALSE(NamesWindows10("Windows 1"));
}

// Product types outside 1 to 3, including 0 and the uint8_t maximum 255, give an empty name.
TEST(Family, FollowsTheProductType) {
  EXPECT_EQ(FamilyName(1), "Standalone Workstation");
  EXPECT_EQ(FamilyName(2), "Server (Domain Controller)");
  EXPECT_EQ(FamilyName(3), "Server");
  EXPECT_EQ(FamilyName(0), "");
  EXPECT_EQ(FamilyName(4), "");
  EXPECT_EQ(FamilyName(255), "");
}

// The build number appears twice, and zero values print as they are.
TEST(Version, RepeatsTheBuildNumber) {
  EXPECT_EQ(VersionText(10, 0, 19045), "10.0.19045 Build 19045");
  EXPECT_EQ(VersionText(6, 1, 7601), "6.1.7601 Build 7601");
  EXPECT_EQ(VersionText(0, 0, 0), "0.0.0 Build 0");
}

struct GuidCase {
  std::string guid;
  std::optional<std::string> host_id;
};

class MachineGuid : public ::testing::TestWithParam<GuidCase> {};

TEST_P(MachineGuid, MustHave36Characters) {
  const auto result = HostIdFromMachineGuid(GetParam().guid);
  ASSERT_EQ(result.ok(), GetParam().host_id.has_value());
  if (result.ok()) {
    EXPECT_EQ(result.value(), *GetParam().host_id);
  }
}

// Upper case is lowered, and 35 or 37 characters fail. The first two-byte case is 37 bytes but 36
// characters and is accepted with those bytes kept. The second is 36 bytes but only 35 characters,
// so it fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, MachineGuid,
    ::testing::Values(
        GuidCase{"3f2504e0-4f89-11d3-9a0c-0305e82c3301", "3f2504e0-4f89-11d3-9a0c-0305e82c3301"},
        GuidCase{"3F2504E0-4F89-11D3-9A0C-0305E82C3301", "3f2504e0-4f89-11d3-9a0c-0305e82c3301"},
        GuidCase{"3F2504E0-4F89-11D3-9A0C-0305E82C330", std::nullopt},
        GuidCase{"3F2504E0-4F89-11D3-9A0C-0305E82C33011", std::nullopt}, GuidCase{"", std::nullopt},
        // Counted in characters, not bytes.
        GuidCase{"\xc3\x89"
                 "F2504E0-4F89-11D3-9A0C-0305E82C3301",
                 "\xc3\x89"
                 "f2504e0-4f89-11d3-9a0c-0305e82c3301"},
        GuidCase{"\xc3\x89"
                 "2504e0-4f89-11d3-9a0c-0305e82c3301",
                 std::nullopt}));

struct MachineIdCase {
  std::string content;
  std::optional<std::string> host_id;
};

class MachineId : public ::testing::TestWithParam<MachineIdCase> {};

TEST_P(MachineId, Is32HexDigitsFormattedAsAGuid) {
  EXPECT_EQ(HostIdFromMachineId(GetParam().content), GetParam().host_id);
}

// Only the bare 32-digit form is accepted, in either case and with or without a trailing LF. These
// all give nothing: 31 or 33 digits, a non-hex g, an id already written with dashes, a leading
// space, the word uninitialized and an empty content.
INSTANTIATE_TEST_SUITE_P(
    Cases, MachineId,
    ::testing::Values(
        MachineIdCase{"3d1219c7c4c5404aaa1f6d2a48adfda4\n", "3d1219c7-c4c5-404a-aa1f-6d2a48adfda4"},
        MachineIdCase{"3D1219C7C4C5404AAA1F6D2A48ADFDA4", "3d1219c7-c4c5-404a-aa1f-6d2a48adfda4"},
        MachineIdCase{"3d1219c7c4c5404aaa1f6d2a48adfda\n", std::nullopt},
        MachineIdCase{"3d1219c7c4c5404aaa1f6d2a48adfda4a", std::nullopt},
        MachineIdCase{"3d1219c7c4c5404aaa1f6d2a48adfdg4", std::nullopt},
        MachineIdCase{"3d1219c7-c4c5-404a-aa1f-6d2a48adfda4", std::nullopt},
        MachineIdCase{" 3d1219c7c4c5404aaa1f6d2a48adfda4", std::nullopt},
        MachineIdCase{"uninitialized\n", std::nullopt}, MachineIdCase{"", std::nullopt}));

struct HostIdCase {
  const char* name;
  HostIdFiles files;
  std::optional<std::string> host_id;
};

class HostIdFromFiles : public ::testing::TestWithParam<HostIdCase> {};

TEST_P(HostIdFromFiles, TakesTheFirstWellFormedSource) {
  // The fixture shares the function's name, so inside TEST_P the call is qualified with sysinfo::
  // to reach the function rather than the class.
  EXPECT_EQ(sysinfo::HostIdFromFiles(GetParam().files), GetParam().host_id);
}

// Each content ends with an LF. kDbusId mixes cases and kProductUuid is upper case, so each
// expected id also shows the lowering.
const std::string kMachineId = "3d1219c7c4c5404aaa1f6d2a48adfda4\n";
const std::string kDbusId = "0123456789ABCDEF0123456789abcdef\n";
const std::string kProductUuid = "4C4C4544-0042-3510-8052-B4C04F4E4D32\n";

// DbusAfterMalformedMachineId and ProductUuidAfterEmptyMachineIds show that a present but
// malformed content is skipped, not final. AllMalformed gives nothing because its product UUID
// lacks dashes. The last four cases reject a misplaced dash, a non-hex z, a 37th character and a
// leading space.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostIdFromFiles,
    ::testing::Values(
        HostIdCase{"MachineIdFirst",
                   {kMachineId, kDbusId, kProductUuid},
                   "3d1219c7-c4c5-404a-aa1f-6d2a48adfda4"},
        HostIdCase{"DbusWithoutMachineId",
                   {std::nullopt, kDbusId, kProductUuid},
                   "01234567-89ab-cdef-0123-456789abcdef"},
        HostIdCase{"DbusAfterMalformedMachineId",
                   {"uninitialized\n", kDbusId, std::nullopt},
                   "01234567-89ab-cdef-0123-456789abcdef"},
        HostIdCase{"ProductUuidInAContainer",
                   {std::nullopt, std::nullopt, kProductUuid},
                   "4c4c4544-0042-3510-8052-b4c04f4e4d32"},
        HostIdCase{"ProductUuidAfterEmptyMachineIds",
                   {"", "\n", "4c4c4544-0042-3510-8052-b4c04f4e4d32"},
                   "4c4c4544-0042-3510-8052-b4c04f4e4d32"},
        HostIdCase{"None", {std::nullopt, std::nullopt, std::nullopt}, std::nullopt},
        HostIdCase{
            "AllMalformed", {"123\n", "", "4c4c4544004235108052b4c04f4e4d32\n"}, std::nullopt},
        HostIdCase{"ProductUuidDashMisplaced",
                   {std::nullopt, std::nullopt, "4c4c454-40042-3510-8052-b4c04f4e4d32"},
                   std::nullopt},
        HostIdCase{"ProductUuidNotHex",
                   {std::nullopt, std::nullopt, "4c4c4544-0042-3510-8052-b4c04f4e4d3z"},
                   std::nullopt},
        HostIdCase{"ProductUuidTooLong",
                   {std::nullopt, std::nullopt, "4c4c4544-0042-3510-8052-b4c04f4e4d321"},
                   std::nullopt},
        HostIdCase{"ProductUuidWithSpace",
                   {std::nullopt, std::nullopt, " 4c4c4544-0042-3510-8052-b4c04f4e4d32"},
                   std::nullopt}),
    [](const ::testing::TestParamInfo<HostIdCase>& param) {
      return std::string(param.param.name);
    });

// One input covers every branch. It has a comment, an empty line, single quotes keeping $ literal,
// and a CRLF line end. It has escaped quotes and an escaped dollar, while a backslash before n
// stays as two characters. It also has an unclosed double quote, an empty key, a line without =,
// and a repeated key whose later value wins. The last line has no LF.
TEST(OsRelease, ReadsShellStyleAssignments) {
  const auto vars = ParseOsRelease(
      "# a comment\n"
      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
      "\n"
      "NAME='Single $quoted'\n"
      "ID=debian\r\n"
      "ESCAPED=\"say \\\"hi\\\" for \\$5 \\n\"\n"
      "UNCLOSED=\"no end\n"
      "=novalue\n"
      "not an assignment\n"
      "VERSION_ID=\"11\"\n"
      "VERSION_ID=\"12\"");
  // UNCLOSED, the empty key and the plain sentence are absent, and VERSION_ID holds 12.
  const std::map<std::string, std::string> expected{
      {"PRETTY_NAME", "Debian GNU/Linux 12 (bookworm)"},
      {"NAME", "Single $quoted"},
      {"ID", "debian"},
      {"ESCAPED", "say \"hi\" for $5 \\n"},
      {"VERSION_ID", "12"}};
  EXPECT_EQ(vars, expected);
}

// Inner quotes survive and an all-quote text becomes empty. In the last case the quotes sit behind
// spaces, not at the edges, so the text comes back unchanged.
TEST(StripQuotes, RemovesEveryLeadingAndTrailingQuote) {
  EXPECT_EQ(StripQuotes("\"\"Windows\"\""), "Windows");
  EXPECT_EQ(StripQuotes("\"a \"b\" c\""), "a \"b\" c");
  EXPECT_EQ(StripQuotes("plain"), "plain");
  EXPECT_EQ(StripQuotes("\"\"\""), "");
  EXPECT_EQ(StripQuotes(""), "");
  EXPECT_EQ(StripQuotes(" \"x\" "), " \"x\" ");
}

}  // namespace
}  // namespace elvano::sysinfo
