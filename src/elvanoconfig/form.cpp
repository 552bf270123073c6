// The checks of a loaded configuration and the service form built from it.

#include <array>
#include <charconv>
#include <cstdint>
#include <map>
#include <new>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "elvanoconfig/config.h"
#include "json/writer.h"

namespace elvano::elvanoconfig {
namespace {

constexpr std::array<std::string_view, 6> kPeriods = {"m", "h", "D", "W", "M", "Y"};
constexpr std::array<std::string_view, 3> kReportPeriods = {"daily", "weekly", "monthly"};
constexpr std::string_view kDefaultExclusion = "**.";

bool isOneOf(std::string_view value, const auto& choices) {
  for (std::string_view choice : choices) {
    if (value == choice) return true;
  }
  return false;
}

// The job columns of `config`. With `writeBack` (the same record, writable),
// jobs whose first exclusion entry is missing or empty get "**." there, up to
// the job that fails a check.
Result<JobsMap> jobColumns(const ElvanosafeConfig& config, ElvanosafeConfig* writeBack) {
  const std::size_t count = config.Jobs.size();
  std::vector<std::string_view> localDir, excludeRegexp, serverUser, serverHost, serverDir,
      beforeCmd, afterCmd, type;
  std::vector<std::int32_t> serverPort;
  std::vector<bool> disableVSS;
  for (auto* column : {&localDir, &excludeRegexp, &serverUser, &serverHost, &serverDir, &beforeCmd,
                       &afterCmd, &type}) {
    column->reserve(count);
  }
  serverPort.reserve(count);
  disableVSS.reserve(count);

  for (std::size_t i = 0; i < count; ++i) {
    const BackupJob& job = config.Jobs[i];
    if (job.LocalDir.empty()) return Fail("EMPTY_LOCALDIR");
    // A job without any entry counts as one empty entry.
    const bool defaultExclusion = job.ExcludeRegexp.empty() || job.ExcludeRegexp.front().empty();
    const std::string_view exclusion =
        defaultExclusion ? kDefaultExclusion : std::string_view(job.ExcludeRegexp.front());
    if (defaultExclusion && writeBack != nullptr) {
      std::vector<std::string>& entries = writeBack->Jobs[i].ExcludeRegexp;
      if (entries.empty()) {
        entries.emplace_back(kDefaultExclusion);
      } else {
        entries.front() = kDefaultExclusion;
      }
    }
    if (job.ServerUser.empty()) return Fail("EMPTY_USER");
    if (job.ServerHost.empty()) return Fail("EMPTY_HOST");
    if (job.ServerDir.empty()) return Fail("EMPTY_HOST");
    if (job.ServerPort < 0 || job.ServerPort > 65535) return Fail("INVALID_PORT");
    if (!job.Type.empty() && job.Type != "directory" && job.Type != "file") {
      return Fail("INVALID_TYPE");
    }

    localDir.push_back(job.LocalDir);
    excludeRegexp.push_back(exclusion);
    serverUser.push_back(job.ServerUser);
    serverHost.push_back(job.ServerHost);
    serverDir.push_back(job.ServerDir);
    serverPort.push_back(job.ServerPort);
    disableVSS.push_back(job.DisableVSS);
    beforeCmd.push_back(job.BeforeCmd);
    afterCmd.push_back(job.AfterCmd);
    type.push_back(job.Type.empty() ? std::string_view("directory") : std::string_view(job.Type));
  }

  if (count == 0) return Fail("EMPTY_CONFIG");
  JobsMap columns;
  columns.emplace("localDir", std::move(localDir));
  columns.emplace("excludeRegexp", std::move(excludeRegexp));
  columns.emplace("serverUser", std::move(serverUser));
  columns.emplace("serverHost", std::move(serverHost));
  columns.emplace("serverDir", std::move(serverDir));
  columns.emplace("serverPort", std::move(serverPort));
  columns.emplace("disableVSS", std::move(disableVSS));
  columns.emplace("beforeCmd", std::move(beforeCmd));
  columns.emplace("afterCmd", std::move(afterCmd));
  columns.emplace("type", std::move(type));
  for (const auto& [name, column] : columns) {
    const std::size_t length = std::visit([](const auto& v) { return v.size(); }, column);
    if (length != count) return Fail("MISMATCH_LENGTHS");
  }
  return columns;
}

// The first schedule value out of its range, in a fixed order: the start's
// month, day, hour and minute, then the end's.
Status checkSchedule(const ElvanosafeConfig& config) {
  const int maxDay = config.Period == "W" ? 7 : 31;
  struct Half {
    const PeriodDate& date;
    const char* name;
  };
  for (const Half& half :
       {Half{config.ExecPeriod.Start, "START"}, Half{config.ExecPeriod.End, "END"}}) {
    const std::string prefix = std::string("INVALID_") + half.name + "_";
    if (half.date.Month < 1 || half.date.Month > 12) return Fail(prefix + "MONTH");
    if (half.date.Day < 1 || half.date.Day > maxDay) return Fail(prefix + "DAY");
    if (half.date.Hour < 0 || half.date.Hour > 23) return Fail(prefix + "HOUR");
    if (half.date.Minute < 0 || half.date.Minute > 59) return Fail(prefix + "MINUTE");
  }
  return {};
}

std::string encodeColumn(const JobColumn& column) {
  json::ArrayWriter array;
  if (const auto* texts = std::get_if<std::vector<std::string_view>>(&column)) {
    for (const std::string_view text : *texts) array.String(text);
  } else if (const auto* numbers = std::get_if<std::vector<std::int32_t>>(&column)) {
    for (const std::int32_t number : *numbers) array.Raw(std::to_string(number));
  } else {
    for (const bool flag : std::get<std::vector<bool>>(column)) array.Raw(flag ? "true" : "false");
  }
  return array.Finish();
}

std::string encodeString(std::string_view text) {
  std::string out;
  json::AppendString(out, text);
  return out;
}

// Checks `config` and writes its service form (see getJSONConfig).
Result<std::string> serviceForm(const ElvanosafeConfig& config, ElvanosafeConfig* writeBack) {
  Result<IncrementalValue> incremental = unwrapIncrementalValue(config.IncrementalSave);
  if (!incremental) return Fail(incremental.error());
  Result<JobsMap> columns = jobColumns(config, writeBack);
  if (!columns) return Fail(columns.error());
  if (!isOneOf(config.Period, kPeriods)) return Fail("INVALID_PERIOD");
  if (Status schedule = checkSchedule(config); !schedule) return Fail(schedule.error());
  if (!isOneOf(config.PeriodicReport, kReportPeriods)) return Fail("INVALID_EMAIL_PERIOD");

  try {
    // Members as a key-value map, written in the byte order of the keys. Job
    // columns are encoded only when their turn comes, so that no more than one
    // of them is held besides the form.
    const IncrementalValue& saves = incremental.value();
    const PeriodDate& start = config.ExecPeriod.Start;
    const PeriodDate& end = config.ExecPeriod.End;
    std::map<std::string_view, std::variant<std::string, const JobColumn*>> members;
    for (const auto& [name, column] : columns.value()) members.emplace(name, &column);
    members.emplace("emailAddress", encodeString(config.EmailAddress));
    members.emplace("end-day", std::to_string(end.Day));
    members.emplace("end-hour", std::to_string(end.Hour));
    members.emplace("end-minute", std::to_string(end.Minute));
    members.emplace("end-month", std::to_string(end.Month));
    members.emplace("incrementalSave-D", std::to_string(saves.Days));
    members.emplace("incrementalSave-M", std::to_string(saves.Months));
    members.emplace("incrementalSave-Y", std::to_string(saves.Years));
    members.emplace("period", encodeString(config.Period));
    members.emplace("periodicReport", encodeString(config.PeriodicReport));
    members.emplace("sendPeriodicReport", config.SendPeriodicReport ? "true" : "false");
    members.emplace("start-day", std::to_string(start.Day));
    members.emplace("start-hour", std::to_string(start.Hour));
    members.emplace("start-minute", std::to_string(start.Minute));
    members.emplace("start-month", std::to_string(start.Month));

    json::ObjectWriter form;
    for (const auto& [key, value] : members) {
      if (const auto* column = std::get_if<const JobColumn*>(&value)) {
        form.Raw(key, encodeColumn(**column));
      } else {
        form.Raw(key, std::get<std::string>(value));
      }
    }
    return form.Finish();
  } catch (const std::bad_alloc&) {
    return Fail("JSON_ERROR");
  } catch (const std::length_error&) {
    return Fail("JSON_ERROR");
  }
}

}  // namespace

Result<IncrementalValue> unwrapIncrementalValue(std::string_view text) {
  // ASCII digits only, the whole text, no line end.
  static const std::regex pattern("([0-9]{1,2})Y([0-9]{1,2})M([0-9]{1,2})D");
  std::match_results<std::string_view::const_iterator> groups;
  if (!std::regex_match(text.begin(), text.end(), groups, pattern)) {
    return Fail("INVALID_INCREMENTAL");
  }
  static constexpr std::array<const char*, 3> kCodes = {
      "INVALID_INCREMENTAL_Y", "INVALID_INCREMENTAL_M", "INVALID_INCREMENTAL_D"};
  std::array<int, 3> numbers{};
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    const auto& group = groups[i + 1];
    const char* first = &*group.first;
    const char* last = first + group.length();
    const auto [end, error] = std::from_chars(first, last, numbers[i], 10);
    if (error != std::errc() || end != last) return Fail(kCodes[i]);
  }
  return IncrementalValue{numbers[0], numbers[1], numbers[2]};
}

Result<JobsMap> ElvanosafeConfig::getJobsMap() { return jobColumns(*this, this); }

Result<std::string> ElvanosafeConfig::getJSONConfig() { return serviceForm(*this, this); }

Status ElvanosafeConfig::SendConfig(const std::string& login, const std::string& token,
                                    const platform::HttpsSender& sender) const {
  // The record passed its checks when it was loaded; building the form again
  // gives the bytes built then, without touching the record.
  Result<std::string> form = serviceForm(*this, nullptr);
  if (!form) return Fail(form.error());
  return SendConfigForm(form.value(), login, token, sender);
}

}  // namespace elvano::elvanoconfig
