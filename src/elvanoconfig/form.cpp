// The checks of a loaded configuration and the service form built from it.

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <map>
#include <regex>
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

// The entry a job gives the "excludeRegexp" column: its first exclusion entry,
// "**." when it has none or that entry is empty.
std::string_view exclusionOf(const BackupJob& job) {
  const bool defaultExclusion = job.ExcludeRegexp.empty() || job.ExcludeRegexp.front().empty();
  return defaultExclusion ? kDefaultExclusion : std::string_view(job.ExcludeRegexp.front());
}

// The entry a job gives the "type" column.
std::string_view typeOf(const BackupJob& job) {
  return job.Type.empty() ? std::string_view("directory") : std::string_view(job.Type);
}

// Checks the jobs of `config` in file order. With `writeBack` (the same
// record, writable), jobs whose first exclusion entry is missing or empty get
// "**." there, up to the job that fails a check.
Status checkJobs(const ElvanosafeConfig& config, ElvanosafeConfig* writeBack) {
  for (std::size_t i = 0; i < config.Jobs.size(); ++i) {
    const BackupJob& job = config.Jobs[i];
    if (job.LocalDir.empty()) return Fail("EMPTY_LOCALDIR");
    // A job without any entry counts as one empty entry.
    const bool defaultExclusion = job.ExcludeRegexp.empty() || job.ExcludeRegexp.front().empty();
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
  }
  if (config.Jobs.empty()) return Fail("EMPTY_CONFIG");
  return {};
}

// The job columns of `config` once its jobs pass their checks (see checkJobs).
Result<JobsMap> jobColumns(const ElvanosafeConfig& config, ElvanosafeConfig* writeBack) {
  if (Status checked = checkJobs(config, writeBack); !checked) return checked.failure();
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
  for (const BackupJob& job : config.Jobs) {
    localDir.push_back(job.LocalDir);
    excludeRegexp.push_back(exclusionOf(job));
    serverUser.push_back(job.ServerUser);
    serverHost.push_back(job.ServerHost);
    serverDir.push_back(job.ServerDir);
    serverPort.push_back(job.ServerPort);
    disableVSS.push_back(job.DisableVSS);
    beforeCmd.push_back(job.BeforeCmd);
    afterCmd.push_back(job.AfterCmd);
    type.push_back(typeOf(job));
  }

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

// The ten job columns, in the byte order of their keys.
enum Column : std::size_t {
  kAfterCmd,
  kBeforeCmd,
  kDisableVSS,
  kExcludeRegexp,
  kLocalDir,
  kServerDir,
  kServerHost,
  kServerPort,
  kServerUser,
  kType,
  kColumnCount
};

// One job's entry in a column: bytes written as they are, or a text escaped.
struct Entry {
  std::string_view bytes;
  bool escaped;
};

// Hands `put` the entry `job` gives each column.
template <typename Put>
void jobEntries(const BackupJob& job, Put&& put) {
  char digits[16];
  const auto port = std::to_chars(digits, digits + sizeof digits, job.ServerPort);
  put(kAfterCmd, Entry{job.AfterCmd, true});
  put(kBeforeCmd, Entry{job.BeforeCmd, true});
  put(kDisableVSS, Entry{job.DisableVSS ? "true" : "false", false});
  put(kExcludeRegexp, Entry{exclusionOf(job), true});
  put(kLocalDir, Entry{job.LocalDir, true});
  put(kServerDir, Entry{job.ServerDir, true});
  put(kServerHost, Entry{job.ServerHost, true});
  put(kServerPort,
      Entry{std::string_view(digits, static_cast<std::size_t>(port.ptr - digits)), false});
  put(kServerUser, Entry{job.ServerUser, true});
  put(kType, Entry{typeOf(job), true});
}

std::size_t entrySize(const Entry& entry) {
  return entry.escaped ? json::EscapedSize(entry.bytes) : entry.bytes.size();
}

char* writeEntry(char* at, const Entry& entry) {
  if (entry.escaped) return json::WriteString(at, entry.bytes);
  entry.bytes.copy(at, entry.bytes.size());
  return at + entry.bytes.size();
}

// The form is made in one block of its exact size, in two passes over the
// jobs whatever the number of columns: the first sizes every column's body,
// the second writes each job's entries into their columns' places.
//
// The members around the columns go through one of two outputs: one that
// counts their bytes, and one that writes them into the block and notes where
// each column's body starts.
class FormSize {
 public:
  explicit FormSize(const std::array<std::size_t, kColumnCount>& bodies) : bodies_(bodies) {}
  void raw(std::string_view bytes) { size_ += bytes.size(); }
  void text(std::string_view value) { size_ += json::EscapedSize(value); }
  void column(Column c) { size_ += 2 + bodies_[c]; }
  std::size_t size() const { return size_; }

 private:
  const std::array<std::size_t, kColumnCount>& bodies_;
  std::size_t size_ = 0;
};

class FormText {
 public:
  FormText(char* at, const std::array<std::size_t, kColumnCount>& bodies,
           std::array<char*, kColumnCount>& starts)
      : at_(at), bodies_(bodies), starts_(starts) {}
  void raw(std::string_view bytes) {
    bytes.copy(at_, bytes.size());
    at_ += bytes.size();
  }
  void text(std::string_view value) { at_ = json::WriteString(at_, value); }
  void column(Column c) {
    *at_++ = '[';
    starts_[c] = at_;
    at_ += bodies_[c];
    *at_++ = ']';
  }

 private:
  char* at_;
  const std::array<std::size_t, kColumnCount>& bodies_;
  std::array<char*, kColumnCount>& starts_;
};

template <typename Out>
void key(Out& out, std::string_view name, bool first = false) {
  if (!first) out.raw(",");
  out.text(name);
  out.raw(":");
}

template <typename Out>
void numberMember(Out& out, std::string_view name, std::int32_t value) {
  key(out, name);
  char digits[16];
  const auto written = std::to_chars(digits, digits + sizeof digits, value);
  out.raw(std::string_view(digits, static_cast<std::size_t>(written.ptr - digits)));
}

template <typename Out>
void textMember(Out& out, std::string_view name, std::string_view value) {
  key(out, name);
  out.text(value);
}

template <typename Out>
void columnMember(Out& out, std::string_view name, Column column, bool first = false) {
  key(out, name, first);
  out.column(column);
}

// The 25 members of the form in the byte order of their keys, the job
// columns' bodies left to the pass over the jobs.
template <typename Out>
void writeMembers(Out& out, const ElvanosafeConfig& config, const IncrementalValue& saves) {
  const PeriodDate& start = config.ExecPeriod.Start;
  const PeriodDate& end = config.ExecPeriod.End;
  out.raw("{");
  columnMember(out, "afterCmd", kAfterCmd, true);
  columnMember(out, "beforeCmd", kBeforeCmd);
  columnMember(out, "disableVSS", kDisableVSS);
  textMember(out, "emailAddress", config.EmailAddress);
  numberMember(out, "end-day", end.Day);
  numberMember(out, "end-hour", end.Hour);
  numberMember(out, "end-minute", end.Minute);
  numberMember(out, "end-month", end.Month);
  columnMember(out, "excludeRegexp", kExcludeRegexp);
  numberMember(out, "incrementalSave-D", saves.Days);
  numberMember(out, "incrementalSave-M", saves.Months);
  numberMember(out, "incrementalSave-Y", saves.Years);
  columnMember(out, "localDir", kLocalDir);
  textMember(out, "period", config.Period);
  textMember(out, "periodicReport", config.PeriodicReport);
  key(out, "sendPeriodicReport");
  out.raw(config.SendPeriodicReport ? "true" : "false");
  columnMember(out, "serverDir", kServerDir);
  columnMember(out, "serverHost", kServerHost);
  columnMember(out, "serverPort", kServerPort);
  columnMember(out, "serverUser", kServerUser);
  numberMember(out, "start-day", start.Day);
  numberMember(out, "start-hour", start.Hour);
  numberMember(out, "start-minute", start.Minute);
  numberMember(out, "start-month", start.Month);
  columnMember(out, "type", kType);
  out.raw("}");
}

// The form of `config`, or "JSON_ERROR" when it would be longer than `maxBytes`.
Result<std::string> writeForm(const ElvanosafeConfig& config, const IncrementalValue& saves,
                              std::size_t maxBytes) {
  std::array<std::size_t, kColumnCount> bodies{};
  bodies.fill(config.Jobs.size() - 1);  // the commas; there is at least one job
  for (const BackupJob& job : config.Jobs) {
    jobEntries(job, [&bodies](Column c, const Entry& entry) { bodies[c] += entrySize(entry); });
  }
  FormSize size(bodies);
  writeMembers(size, config, saves);
  if (size.size() > maxBytes) return Fail("JSON_ERROR");

  std::string form(size.size(), '\0');
  std::array<char*, kColumnCount> at{};
  FormText text(form.data(), bodies, at);
  writeMembers(text, config, saves);
  bool first = true;
  for (const BackupJob& job : config.Jobs) {
    jobEntries(job, [&at, first](Column c, const Entry& entry) {
      if (!first) *at[c]++ = ',';
      at[c] = writeEntry(at[c], entry);
    });
    first = false;
  }
  return form;
}

// Checks `config` and writes its service form (see getJSONConfig), which may
// take at most `maxBytes`.
Result<std::string> serviceForm(const ElvanosafeConfig& config, ElvanosafeConfig* writeBack,
                                std::size_t maxBytes) {
  Result<IncrementalValue> incremental = unwrapIncrementalValue(config.IncrementalSave);
  if (!incremental) return incremental.failure();
  if (Status jobs = checkJobs(config, writeBack); !jobs) return jobs.failure();
  if (!isOneOf(config.Period, kPeriods)) return Fail("INVALID_PERIOD");
  if (Status schedule = checkSchedule(config); !schedule) return schedule.failure();
  if (!isOneOf(config.PeriodicReport, kReportPeriods)) return Fail("INVALID_EMAIL_PERIOD");

  // The form's size is bounded before anything is allocated; an allocation
  // that fails within the bound is left to the last-resort handler.
  return writeForm(config, incremental.value(), maxBytes);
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

Result<std::string> ElvanosafeConfig::getJSONConfig() {
  return serviceForm(*this, this, std::numeric_limits<std::size_t>::max());
}

Result<std::string> BuildServiceForm(ElvanosafeConfig& config, std::size_t maxBytes) {
  return serviceForm(config, &config, maxBytes);
}

}  // namespace elvano::elvanoconfig
