/*
 * Tests RegisterMachine with a fake sender and a fixed system-information provider: the exact PUT
 * for an account, the given context and type being sent, each answer status and body, a transport
 * failure, and a failing provider that must stop the call before anything is sent.
 */
#include "service/register_machine.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "build_config.h"
#include "support/fake_sender.h"

namespace elvano::service {
namespace {

using registration::Registration;

using testing::FakeSender;
using Headers = std::vector<std::pair<std::string, std::string>>;

// A fixed machine description, so the request body can be compared byte for byte.
sysinfo::SystemInfo smallMachine() {
  sysinfo::SystemInfo info;
  info.Architecture = "x64-based PC";
  info.Cpus = 4;
  info.HostId = "4c4c4544-0042-3510-8052-b4c04f4e4d32";
  info.Hostname = "pc-zoe";
  info.KernelVersion = "10.0.19045 Build 19045";
  info.Os = "windows";
  info.Platform = "Microsoft Windows 10 Pro";
  info.PlatformFamily = "Standalone Workstation";
  info.PlatformVersion = "10.0.19045 Build 19045";
  info.TotalMemory = 17179869184;
  return info;
}

SystemInfoProvider provide(sysinfo::SystemInfo info) {
  // The lambda holds its own copy of info and returns it on every call.
  return [info]() -> Result<sysinfo::SystemInfo> { return info; };
}

// The account's credentials as the run takes them out of its request.
Credentials accountOf(const Registration& registration) {
  // Builds the account credentials from the request's Iduser and Password, as the call expects to
  // receive them.
  return {registration.Iduser, registration.Password};
}

Registration accountRequest() {
  Registration registration;
  // The password holds a colon, a space and non-ASCII bytes, and the machine name non-ASCII bytes,
  // so the test shows both reach the request unchanged: the password as given, the name only
  // through base64url.
  registration.Iduser = "jdoe_42";
  registration.Password = platform::Secret("pa:ss w\xc3\xb6rd");
  registration.Idmac = "PC-Zo\xc3\xab";
  return registration;
}

TEST(RegisterMachineTest, SendsTheSpecifiedPut) {
  Registration registration = accountRequest();
  registration.Target = true;
  registration.Type = "";
  registration.Context = "";
  // A 201 answer counts as a success just as 200 does.
  FakeSender fake(201, R"({"iduser":"m-77","idmac":"PC-Zo","token":"tok"})");

  Result<Credentials> result = RegisterMachine(accountOf(registration), registration, fake.sender(),
                                               provide(smallMachine()));
  ASSERT_TRUE(result) << result.detail();
  EXPECT_EQ(result.value().login, "m-77");
  EXPECT_EQ(result.value().secret, "tok");

  ASSERT_EQ(fake.requests().size(), 1u);
  const transport::HttpRequest& request = fake.requests()[0];
  EXPECT_EQ(request.method, "PUT");
  // The login goes into the path as is and the machine name base64url-encoded without padding; the
  // "_" in UEMtWm_Dqw is base64url's replacement for "/".
  EXPECT_EQ(request.url, std::string(build::kServiceBaseUrl) + "machines/jdoe_42/UEMtWm_Dqw");
  EXPECT_EQ(request.user, "jdoe_42");
  EXPECT_EQ(request.password, "pa:ss w\xc3\xb6rd");
  EXPECT_EQ(request.body_statuses, (std::vector<int>{200, 201}));
  EXPECT_EQ(request.headers, (Headers{
                                 {"Content-Type", "application/json"},
                                 {"Accept", "application/json"},
                                 {"Api-Version", "2.0"},
                                 {"X-Context", "elvanoRegistrationToolCli"},
                                 {"X-Client-Agent", "elvanoRegistrationTool"},
                                 {"X-Client-Version", "1.4.0"},
                             }));
  // The whole body is compared: the empty Type is sent as hostType "workstation", systemInfo's
  // keys come in byte order and target follows systemInfo.
  EXPECT_EQ(request.body,
            R"({"systemInfo":{"architecture":"x64-based PC","backupAppliance":false,"cpus":4,)"
            R"("hostId":"4c4c4544-0042-3510-8052-b4c04f4e4d32","hostType":"workstation",)"
            R"("hostname":"pc-zoe","kernelVersion":"10.0.19045 Build 19045","os":"windows",)"
            R"("platform":"Microsoft Windows 10 Pro","platformFamily":"Standalone Workstation",)"
            R"("platformVersion":"10.0.19045 Build 19045","totalMemory":17179869184,)"
            R"("virtRole":"","virtSystem":""},"target":true})");
  // An empty Type is written back to the registration as "workstation", while the empty Context
  // stays empty though the header carried the default.
  EXPECT_EQ(registration.Type, "workstation");
  EXPECT_EQ(registration.Context, "");
}

TEST(RegisterMachineTest, GivenContextAndTypeAreSent) {
  Registration registration = accountRequest();
  registration.Idmac = "PC-01";
  registration.Type = "server";
  registration.Context = "msiInstaller";
  FakeSender fake(200, "{}");
  ASSERT_TRUE(RegisterMachine(accountOf(registration), registration, fake.sender(),
                              provide(smallMachine())));
  ASSERT_EQ(fake.requests().size(), 1u);
  const transport::HttpRequest& request = fake.requests()[0];
  // "PC-01" encodes to UEMtMDE, seven characters with no padding.
  EXPECT_EQ(request.url, std::string(build::kServiceBaseUrl) + "machines/jdoe_42/UEMtMDE");
  // X-Context is the fourth header, so the order written in RegisterMachine matters here.
  EXPECT_EQ(request.headers.at(3),
            (std::pair<std::string, std::string>{"X-Context", "msiInstaller"}));
  ASSERT_TRUE(request.body.has_value());
  EXPECT_NE(request.body->find(R"("hostType":"server")"), std::string::npos) << *request.body;
  // Target was not set, so the body carries false.
  EXPECT_NE(request.body->find(R"("target":false})"), std::string::npos) << *request.body;
  EXPECT_EQ(registration.Type, "server");
}

struct AnswerCase {
  const char* name;
  int status;
  std::string body;
  std::string error;  // "" for a success
  std::string login;
  std::string token;
};

// Only 200 and 201 are decoded: 204, 403 and 500 give their status code whatever the body, so
// "<html>" on a 500 is never a PARSE_ERROR, and 401 gives ERR_UNAUTHORIZED even with a valid
// answer.
const AnswerCase kAnswers[] = {
    {"ok", 200, R"({"iduser":"m-1","idmac":"PC","token":"t"})", "", "m-1", "t"},
    {"created", 201, R"({"iduser":"m-1","token":"t"})", "", "m-1", "t"},
    {"members in other case", 200, R"({"IDUSER":"m-1","Token":"t","extra":{"a":[1]}})", "", "m-1",
     "t"},
    {"no token", 200, R"({"iduser":"m-1"})", "", "m-1", ""},
    {"no login", 200, R"({"token":"t"})", "", "", "t"},
    {"null", 200, "null", "", "", ""},
    {"trailing bytes", 200, R"({"iduser":"m-1","token":"t"}
garbage)",
     "", "m-1", "t"},
    {"no content", 204, "", "ERR_AUTH_REQ 204", "", ""},
    {"unauthorized with a body", 401, R"({"iduser":"m-1","token":"t"})", "ERR_UNAUTHORIZED", "",
     ""},
    {"forbidden", 403, "", "ERR_AUTH_REQ 403", "", ""},
    {"server error", 500, "<html>", "ERR_AUTH_REQ 500", "", ""},
    {"array", 200, R"([{"iduser":"m-1"}])", "PARSE_ERROR", "", ""},
    {"number member", 201, R"({"iduser":"m-1","token":42})", "PARSE_ERROR", "", ""},
    {"empty body", 200, "", "PARSE_ERROR", "", ""},
};

TEST(RegisterMachineTest, Answers) {
  for (const AnswerCase& c : kAnswers) {
    Registration registration = accountRequest();
    FakeSender fake(c.status, c.body);
    Result<Credentials> result = RegisterMachine(accountOf(registration), registration,
                                                 fake.sender(), provide(smallMachine()));
    // Every row, failing or not, sends exactly one request.
    EXPECT_EQ(fake.requests().size(), 1u) << c.name;
    if (!c.error.empty()) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(result) << c.name << ": " << result.detail();
    EXPECT_EQ(result.value().login, c.login) << c.name;
    EXPECT_EQ(result.value().secret, c.token) << c.name;
  }
}

TEST(RegisterMachineTest, TransportFailureGivesItsCode) {
  Registration registration = accountRequest();
  // A value-initialised failure must map to the bare UNKNOWN_NET_ERROR.
  FakeSender fake{transport::HttpOutcome(transport::TransportFailure{})};
  Result<Credentials> result = RegisterMachine(accountOf(registration), registration, fake.sender(),
                                               provide(smallMachine()));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "UNKNOWN_NET_ERROR");
}

TEST(RegisterMachineTest, SystemInfoFailureSendsNothing) {
  Registration registration = accountRequest();
  FakeSender fake(200, R"({"iduser":"m-1","token":"t"})");
  Result<Credentials> result =
      RegisterMachine(accountOf(registration), registration, fake.sender(),
                      []() -> Result<sysinfo::SystemInfo> { return Fail("CSV with no record"); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "SYSTEM_INFO_ERROR");
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace elvano::service
