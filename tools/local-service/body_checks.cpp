/*
 * Validates request bodies for the service against fixed member lists. parseObject requires
 * well-formed UTF-8 JSON with an object at the top. checkMembers demands the exact set of names
 * with no repeats, then checks each member's kind. The public checks return compact JSON without
 * whitespace, or a short reason code such as "MEMBERS systemInfo" or "TYPE systemInfo.cpus". The
 * configuration form must also have all its array members equally long and non-empty.
 */
#include "body_checks.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

namespace elvano::localservice {
namespace {

// Each kind maps to a rapidjson type test in hasKind. The integer kinds reject numbers rapidjson
// stores as doubles, such as 1.5.
enum class Kind {
  kString,
  kBool,
  kInteger,
  kUnsigned,
  kObject,
  kStringArray,
  kBoolArray,
  kIntegerArray
};

struct Member {
  std::string_view name;
  Kind kind;
};

// The only two members allowed at the top of a registration body.
constexpr Member kTopMembers[] = {{"systemInfo", Kind::kObject}, {"target", Kind::kBool}};

constexpr Member kSystemInfoMembers[] = {
    {"architecture", Kind::kString},    {"backupAppliance", Kind::kBool},
    {"cpus", Kind::kInteger},           {"hostId", Kind::kString},
    {"hostType", Kind::kString},        {"hostname", Kind::kString},
    {"kernelVersion", Kind::kString},   {"os", Kind::kString},
    {"platform", Kind::kString},        {"platformFamily", Kind::kString},
    {"platformVersion", Kind::kString}, {"totalMemory", Kind::kUnsigned},
    {"virtRole", Kind::kString},        {"virtSystem", Kind::kString},
};

constexpr Member kFormMembers[] = {
    {"afterCmd", Kind::kStringArray},      {"beforeCmd", Kind::kStringArray},
    {"disableVSS", Kind::kBoolArray},      {"emailAddress", Kind::kString},
    {"end-day", Kind::kInteger},           {"end-hour", Kind::kInteger},
    {"end-minute", Kind::kInteger},        {"end-month", Kind::kInteger},
    {"excludeRegexp", Kind::kStringArray}, {"incrementalSave-D", Kind::kInteger},
    {"incrementalSave-M", Kind::kInteger}, {"incrementalSave-Y", Kind::kInteger},
    {"localDir", Kind::kStringArray},      {"period", Kind::kString},
    {"periodicReport", Kind::kString},     {"sendPeriodicReport", Kind::kBool},
    {"serverDir", Kind::kStringArray},     {"serverHost", Kind::kStringArray},
    {"serverPort", Kind::kIntegerArray},   {"serverUser", Kind::kStringArray},
    {"start-day", Kind::kInteger},         {"start-hour", Kind::kInteger},
    {"start-minute", Kind::kInteger},      {"start-month", Kind::kInteger},
    {"type", Kind::kStringArray},
};

// Takes a pointer to a rapidjson member test and applies it to every element; an empty array
// passes.
bool arrayOf(const rapidjson::Value& value, bool (rapidjson::Value::*test)() const) {
  if (!value.IsArray()) return false;
  for (const auto& element : value.GetArray()) {
    if (!(element.*test)()) return false;
  }
  return true;
}

bool hasKind(const rapidjson::Value& value, Kind kind) {
  switch (kind) {
    case Kind::kString:
      return value.IsString();
    case Kind::kBool:
      return value.IsBool();
    case Kind::kInteger:
      // IsInt64 admits any whole number in the signed 64-bit range, negatives included; kUnsigned
      // below rejects negatives instead.
      return value.IsInt64();
    case Kind::kUnsigned:
      return value.IsUint64();
    case Kind::kObject:
      return value.IsObject();
    case Kind::kStringArray:
      return arrayOf(value, &rapidjson::Value::IsString);
    case Kind::kBoolArray:
      return arrayOf(value, &rapidjson::Value::IsBool);
    case Kind::kIntegerArray:
      return arrayOf(value, &rapidjson::Value::IsInt64);
  }
  // Reached only for a value outside the enum.
  return false;
}

// Every expected member exactly once, nothing else, each of its kind.
// `prefix` names the enclosing object in the reason.
std::optional<std::string> checkMembers(const rapidjson::Value& object,
                                        std::span<const Member> expected, std::string_view prefix) {
  // The reason code for any name mismatch, "MEMBERS" alone at the top level.
  const std::string members = prefix.empty() ? "MEMBERS" : "MEMBERS " + std::string(prefix);
  std::set<std::string_view> seen;
  for (const auto& member : object.GetObject()) {
    const std::string_view name(member.name.GetString(), member.name.GetStringLength());
    // rapidjson keeps repeated names in an object, so duplicates are caught here rather than lost
    // in the set.
    if (!seen.insert(name).second) return members;  // a repeated name
  }
  // Equal counts plus every expected name present means the names match exactly, so an extra name
  // cannot make up for a missing one.
  if (seen.size() != expected.size()) return members;
  for (const Member& m : expected) {
    if (seen.count(m.name) == 0) return members;
  }
  for (const Member& m : expected) {
    // Presence was proven above, so FindMember cannot return the end. Kinds are checked in list
    // order, so the first wrong member in the list is the one reported.
    const auto it = object.FindMember(rapidjson::StringRef(m.name.data(), m.name.size()));
    if (!hasKind(it->value, m.kind)) {
      return "TYPE " + (prefix.empty() ? std::string() : std::string(prefix) + ".") +
             std::string(m.name);
    }
  }
  return std::nullopt;
}

Result<rapidjson::Document> parseObject(std::string_view body) {
  rapidjson::Document document;
  // Parsing by length means the body need not end in a NUL. The flag makes invalid UTF-8 fail as
  // INVALID_JSON.
  document.Parse<rapidjson::kParseValidateEncodingFlag>(body.data(), body.size());
  if (document.HasParseError()) return Fail("INVALID_JSON");
  if (!document.IsObject()) return Fail("NOT_AN_OBJECT");
  return document;
}

// Re-serializes without whitespace, keeping member order.
std::string compact(const rapidjson::Value& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  value.Accept(writer);
  return {buffer.GetString(), buffer.GetSize()};
}

}  // namespace

Result<RegistrationBody> CheckRegistrationBody(std::string_view body) {
  Result<rapidjson::Document> parsed = parseObject(body);
  if (!parsed) return Fail(parsed.error());
  const rapidjson::Document& document = parsed.value();
  // The top level must pass before "systemInfo" is indexed, since operator[] needs the member to
  // exist and be an object.
  if (auto problem = checkMembers(document, kTopMembers, "")) return Fail(*problem);
  const rapidjson::Value& info = document["systemInfo"];
  if (auto problem = checkMembers(info, kSystemInfoMembers, "systemInfo")) return Fail(*problem);
  // Only the inner object is returned, compacted, with the target flag beside it.
  return RegistrationBody{compact(info), document["target"].GetBool()};
}

Result<std::string> CheckConfigurationForm(std::string_view body) {
  Result<rapidjson::Document> parsed = parseObject(body);
  if (!parsed) return Fail(parsed.error());
  const rapidjson::Document& document = parsed.value();
  if (auto problem = checkMembers(document, kFormMembers, "")) return Fail(*problem);
  // The form is a set of columns, where each array member holds one entry per job. For example,
  // localDir with two entries and serverHost with three gives COLUMN_LENGTHS, and so does every
  // array being empty.
  std::optional<rapidjson::SizeType> jobs;
  for (const Member& m : kFormMembers) {
    const rapidjson::Value& value =
        document.FindMember(rapidjson::StringRef(m.name.data(), m.name.size()))->value;
    // Scalars such as dates, period and email address are not per-job and are skipped.
    if (!value.IsArray()) continue;
    if (!jobs) jobs = value.Size();
    // The first array met fixes the length; a zero length fails at once.
    if (value.Size() != *jobs || *jobs == 0) return Fail("COLUMN_LENGTHS");
  }
  // The result is the whole form, compacted.
  return compact(document);
}

}  // namespace elvano::localservice
