/*
 * Checks the exact bytes of the registration body for an awkward machine and an empty one, then
 * parses them back as JSON to count members. Further tests check that an empty Type is written
 * back as the default and that a failing provider gives the fixed error code.
 */
#include "service/request_body.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>

namespace elvano::service {
namespace {

using registration::Registration;

SystemInfoProvider provide(sysinfo::SystemInfo info) {
  // The lambda holds its own copy of info, so every call returns the same description.
  return [info]() -> Result<sysinfo::SystemInfo> { return info; };
}

// Values that need escaping, bytes outside UTF-8 and values beyond the bounds.
sysinfo::SystemInfo awkwardMachine() {
  sysinfo::SystemInfo info;
  // Twelve readable characters plus four invalid bytes; the expected body keeps the twelve plus
  // three replacement characters, filling the bound of 15.
  info.Architecture = "x64-based PC\xff\xfe\xfd\xfc";  // 16 characters, bound 15
  // Zero processors comes out as 1 in both cases' expected bodies.
  info.Cpus = 0;
  info.HostId = "4c4c4544-0042-3510-8052-b4c04f4e4d32";
  info.Hostname = std::string(64, 'h') + "X";  // bound 64
  info.KernelVersion = "10.0.19045 Build 19045";
  info.Os = "windows";
  info.Platform = "Microsoft \"Windows\" <10> & Pro\\";
  info.PlatformFamily = "Standalone Workstation";
  info.PlatformVersion = "10.0.19045 Build 19045\n\t\x01";
  // One past 2^40; the expected body shows 1099511627776, which is 2^40 itself.
  info.TotalMemory = (std::uint64_t{1} << 40) + 1;
  info.VirtRole = "";
  info.VirtSystem = "Zo\xc3\xab\xe2\x80\xa9";
  return info;
}

struct BodyCase {
  const char* name;
  sysinfo::SystemInfo info;
  bool target;
  bool backup_appliance;
  std::string type;
  std::string expected;
};

// The first case leaves Type empty to show the default being filled in. The second shows that all
// 14 members are written even when every value is empty.
const BodyCase kCases[] = {
    {"escaped and bounded", awkwardMachine(), true, true, "",
     R"({"systemInfo":{"architecture":"x64-based PC\ufffd\ufffd\ufffd","backupAppliance":true,)"
     R"("cpus":1,"hostId":"4c4c4544-0042-3510-8052-b4c04f4e4d32","hostType":"workstation",)"
     R"("hostname":")" +
         std::string(64, 'h') +
         R"(","kernelVersion":"10.0.19045 Build 19045","os":"windows",)"
         R"("platform":"Microsoft \"Windows\" \u003c10\u003e \u0026 Pro\\",)"
         R"("platformFamily":"Standalone Workstation",)"
         R"("platformVersion":"10.0.19045 Build 19045\n\t\u0001","totalMemory":1099511627776,)"
         R"("virtRole":"","virtSystem":"Zo)"
         "\xc3\xab"
         R"(\u2029"},"target":true})"},
    {"empty description keeps every member", sysinfo::SystemInfo{}, false, false, "server",
     R"({"systemInfo":{"architecture":"","backupAppliance":false,"cpus":1,"hostId":"",)"
     R"("hostType":"server","hostname":"","kernelVersion":"","os":"","platform":"",)"
     R"("platformFamily":"","platformVersion":"","totalMemory":0,"virtRole":"",)"
     R"("virtSystem":""},"target":false})"},
};

TEST(GetRequestBodyTest, ExactBytes) {
  for (const BodyCase& c : kCases) {
    Registration registration;
    registration.Target = c.target;
    registration.BackupAppliance = c.backup_appliance;
    registration.Type = c.type;
    Result<std::string> body = getRequestBody(registration, provide(c.info));
    ASSERT_TRUE(body) << c.name << ": " << body.detail();
    EXPECT_EQ(body.value(), c.expected) << c.name;

    // Read back: valid JSON with exactly 2 members on top and 14 inside.
    rapidjson::Document doc;
    // Parsed with the body's length rather than up to the first NUL byte.
    doc.Parse(body.value().c_str(), body.value().size());
    ASSERT_FALSE(doc.HasParseError()) << c.name;
    ASSERT_TRUE(doc.IsObject());
    EXPECT_EQ(doc.MemberCount(), 2u) << c.name;
    ASSERT_TRUE(doc.HasMember("systemInfo") && doc["systemInfo"].IsObject());
    EXPECT_EQ(doc["systemInfo"].MemberCount(), 14u) << c.name;
  }
}

TEST(GetRequestBodyTest, EmptyTypeIsStoredAsWorkstation) {
  Registration registration;
  registration.Type = "";
  // provide({}) gives an empty description; only the Type written back is checked here.
  ASSERT_TRUE(getRequestBody(registration, provide({})));
  EXPECT_EQ(registration.Type, "workstation");

  // A non-empty Type is left as it is.
  registration.Type = "server";
  ASSERT_TRUE(getRequestBody(registration, provide({})));
  EXPECT_EQ(registration.Type, "server");
}

TEST(GetRequestBodyTest, CollectionFailureGivesSystemInfoError) {
  Registration registration;
  registration.Type = "";
  Result<std::string> body = getRequestBody(
      registration, []() -> Result<sysinfo::SystemInfo> { return Fail("systeminfo exited 1"); });
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error(), "SYSTEM_INFO_ERROR");
}

}  // namespace
}  // namespace elvano::service
