#include "body_checks.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <functional>

namespace elvano::localservice {
namespace {

constexpr const char* kSystemInfo =
    R"({"architecture":"x64-based PC","backupAppliance":false,"cpus":4,"hostId":"h",)"
    R"("hostType":"workstation","hostname":"pc","kernelVersion":"10.0.19045 Build 19045",)"
    R"("os":"windows","platform":"Microsoft Windows 10 Pro","platformFamily":"Standalone Workstation",)"
    R"("platformVersion":"10.0.19045 Build 19045","totalMemory":1099511627776,"virtRole":"",)"
    R"("virtSystem":""})";

constexpr const char* kForm =
    R"({"afterCmd":["",""],"beforeCmd":["",""],"disableVSS":[false,true],"emailAddress":"",)"
    R"("end-day":1,"end-hour":0,"end-minute":0,"end-month":1,"excludeRegexp":["**.","*.tmp"],)"
    R"("incrementalSave-D":3,"incrementalSave-M":2,"incrementalSave-Y":1,"localDir":["C:\\a","C:\\b"],)"
    R"("period":"D","periodicReport":"weekly","sendPeriodicReport":true,"serverDir":["/a","/b"],)"
    R"("serverHost":["h","h"],"serverPort":[22,0],"serverUser":["u","u"],"start-day":1,)"
    R"("start-hour":23,"start-minute":59,"start-month":12,"type":["directory","file"]})";

// The valid body after `edit`, re-encoded.
std::string edited(const char* json, const std::function<void(rapidjson::Document&)>& edit) {
  rapidjson::Document document;
  document.Parse(json);
  edit(document);
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  document.Accept(writer);
  return buffer.GetString();
}

std::string registration(const std::function<void(rapidjson::Document&)>& edit) {
  const std::string body = std::string(R"({"systemInfo":)") + kSystemInfo + R"(,"target":true})";
  return edited(body.c_str(), edit);
}

void setInfo(rapidjson::Document& d, const char* name, rapidjson::Value value) {
  d["systemInfo"][name] = value;
}

struct Case {
  const char* label;
  std::string body;
  const char* reason;  // nullptr: accepted
};

class RegistrationBodyTest : public testing::TestWithParam<Case> {};

TEST_P(RegistrationBodyTest, ChecksShapeAndTypes) {
  Result<RegistrationBody> result = CheckRegistrationBody(GetParam().body);
  if (GetParam().reason == nullptr) {
    ASSERT_TRUE(result.ok()) << result.error();
  } else {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), GetParam().reason);
  }
}

const auto kNoEdit = [](rapidjson::Document&) {};

INSTANTIATE_TEST_SUITE_P(
    Cases, RegistrationBodyTest,
    testing::Values(
        Case{"valid", registration(kNoEdit), nullptr},
        Case{"zero_cpus_empty_strings", registration([](auto& d) {
               setInfo(d, "cpus", rapidjson::Value(0));
               setInfo(d, "hostname", rapidjson::Value(""));
             }),
             nullptr},
        Case{"not_json", "{\"systemInfo\":", "INVALID_JSON"},
        Case{"trailing_text", registration(kNoEdit) + "x", "INVALID_JSON"},
        Case{"invalid_utf8", "{\"systemInfo\":{},\"target\":\"\xff\"}", "INVALID_JSON"},
        Case{"array", "[1,2]", "NOT_AN_OBJECT"}, Case{"null", "null", "NOT_AN_OBJECT"},
        Case{"no_target", registration([](auto& d) { d.RemoveMember("target"); }), "MEMBERS"},
        Case{"extra_member",
             registration([](auto& d) { d.AddMember("extra", 1, d.GetAllocator()); }), "MEMBERS"},
        Case{"repeated_member",
             std::string(R"({"systemInfo":)") + kSystemInfo + R"(,"target":true,"target":false})",
             "MEMBERS"},
        Case{"target_as_string",
             registration([](auto& d) { d["target"] = rapidjson::Value("true"); }), "TYPE target"},
        Case{"system_info_array", registration([](auto& d) { d["systemInfo"].SetArray(); }),
             "TYPE systemInfo"},
        Case{"info_member_missing",
             registration([](auto& d) { d["systemInfo"].RemoveMember("virtRole"); }),
             "MEMBERS systemInfo"},
        Case{"info_member_renamed", registration([](auto& d) {
               d["systemInfo"].RemoveMember("hostId");
               d["systemInfo"].AddMember("hostID", "h", d.GetAllocator());
             }),
             "MEMBERS systemInfo"},
        Case{"cpus_as_string",
             registration([](auto& d) { setInfo(d, "cpus", rapidjson::Value("4")); }),
             "TYPE systemInfo.cpus"},
        Case{"cpus_as_fraction",
             registration([](auto& d) { setInfo(d, "cpus", rapidjson::Value(4.5)); }),
             "TYPE systemInfo.cpus"},
        Case{"memory_negative",
             registration([](auto& d) { setInfo(d, "totalMemory", rapidjson::Value(-1)); }),
             "TYPE systemInfo.totalMemory"},
        Case{"appliance_as_string", registration([](auto& d) {
               setInfo(d, "backupAppliance", rapidjson::Value("false"));
             }),
             "TYPE systemInfo.backupAppliance"},
        Case{"host_id_null",
             registration([](auto& d) { setInfo(d, "hostId", rapidjson::Value()); }),
             "TYPE systemInfo.hostId"}),
    [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.label); });

TEST(RegistrationBodyTest, KeepsTheDescriptionAndTarget) {
  Result<RegistrationBody> result = CheckRegistrationBody(registration(kNoEdit));
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value().system_info, kSystemInfo);
  EXPECT_TRUE(result.value().target);
}

std::string form(const std::function<void(rapidjson::Document&)>& edit) {
  return edited(kForm, edit);
}

class ConfigurationFormTest : public testing::TestWithParam<Case> {};

TEST_P(ConfigurationFormTest, ChecksMembersTypesAndColumns) {
  Result<std::string> result = CheckConfigurationForm(GetParam().body);
  if (GetParam().reason == nullptr) {
    ASSERT_TRUE(result.ok()) << result.error();
  } else {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), GetParam().reason);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigurationFormTest,
    testing::Values(
        Case{"valid", kForm, nullptr},
        Case{"out_of_range_values_are_the_clients_business",
             form([](auto& d) { d["start-month"] = 13; }), nullptr},
        Case{"not_json", "{", "INVALID_JSON"}, Case{"array", "[]", "NOT_AN_OBJECT"},
        Case{"member_missing", form([](auto& d) { d.RemoveMember("type"); }), "MEMBERS"},
        Case{"unknown_member",
             form([](auto& d) { d.AddMember("startMonth", 1, d.GetAllocator()); }), "MEMBERS"},
        Case{"renamed_member", form([](auto& d) {
               d.RemoveMember("incrementalSave-Y");
               d.AddMember("incrementalSave-y", 1, d.GetAllocator());
             }),
             "MEMBERS"},
        Case{"port_as_strings", form([](auto& d) { d["serverPort"][0] = rapidjson::Value("22"); }),
             "TYPE serverPort"},
        Case{"column_not_array", form([](auto& d) { d["localDir"] = rapidjson::Value("C:\\a"); }),
             "TYPE localDir"},
        Case{"vss_as_numbers", form([](auto& d) { d["disableVSS"][1] = 1; }), "TYPE disableVSS"},
        Case{"day_as_string", form([](auto& d) { d["end-day"] = rapidjson::Value("1"); }),
             "TYPE end-day"},
        Case{"report_flag_as_string",
             form([](auto& d) { d["sendPeriodicReport"] = rapidjson::Value("true"); }),
             "TYPE sendPeriodicReport"},
        Case{"short_column", form([](auto& d) { d["serverHost"].PopBack(); }), "COLUMN_LENGTHS"},
        Case{"no_jobs", form([](auto& d) {
               // By index: RapidJSON 1.1's iterator comparison is ambiguous in C++20.
               for (rapidjson::SizeType i = 0; i < d.MemberCount(); ++i) {
                 rapidjson::Value& value = (d.MemberBegin() + i)->value;
                 if (value.IsArray()) value.Clear();
               }
             }),
             "COLUMN_LENGTHS"}),
    [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.label); });

}  // namespace
}  // namespace elvano::localservice
