/*
 * Tests the configuration checks and conversions. unwrapIncrementalValue splits the incremental
 * text, getJSONConfig refuses a record with the code of the first check that fails, getJobsMap
 * turns the job list into one column per field, and BuildServiceForm keeps the form under a byte
 * bound. Each check case starts from validConfig, applies one change and compares the code it
 * gets, while the Order suite pins which check wins when two fail. The JobsMap and ServiceForm
 * tests show that building columns writes the exclusion default back into the record, and they
 * compare the service form byte for byte.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "elvanoconfig/config.h"

namespace elvano::elvanoconfig {
namespace {

// Builds a job that passes every check. Each caller passes its own dir so that the columns of
// several jobs can be told apart, and ServerDir follows it: "/a" gives "/srv/a".
BackupJob validJob(const std::string& dir) {
  BackupJob job;
  job.LocalDir = dir;
  // The first exclusion is nonempty, so the "**." default is applied only where a test clears or
  // empties it.
  job.ExcludeRegexp = {"*.tmp"};
  job.ServerDir = "/srv" + dir;
  job.ServerUser = "user";
  job.ServerHost = "host.example.net";
  job.ServerPort = 22;
  job.Type = "directory";
  return job;
}

// Builds a record that passes every check, and each case breaks one field of it. Start and End
// take Month, Day, Hour, Minute in that order: {1, 7, 0, 0} in twoJobsNeedingEscapes comes out as
// start-month 1 and start-day 7.
ElvanosafeConfig validConfig() {
  ElvanosafeConfig config;
  config.Period = "D";
  config.ExecPeriod.Start = {1, 1, 0, 0};
  // Day 31 is valid only when the period is not weekly, so a case that switches Period to "W"
  // without lowering End.Day gets INVALID_END_DAY.
  config.ExecPeriod.End = {12, 31, 23, 59};
  config.PeriodicReport = "daily";
  config.Jobs = {validJob("/a")};
  // This text splits into 1 year, 2 months and 3 days.
  config.IncrementalSave = "1Y2M3D";
  return config;
}

// ---------------------------------------------------------------------------
// unwrapIncrementalValue

struct IncrementalCase {
  // The text handed to unwrapIncrementalValue. years, months and days are read only when matches
  // is true.
  const char* text;
  bool matches;
  int years, months, days;
};

class Incremental : public testing::TestWithParam<IncrementalCase> {};

TEST_P(Incremental, SplitsOrRefuses) {
  const IncrementalCase& c = GetParam();
  const Result<IncrementalValue> value = unwrapIncrementalValue(c.text);
  ASSERT_EQ(value.ok(), c.matches);
  if (c.matches) {
    EXPECT_EQ(value.value().Years, c.years);
    EXPECT_EQ(value.value().Months, c.months);
    EXPECT_EQ(value.value().Days, c.days);
  } else {
    // Every refused text gives this one code, whichever part is wrong.
    EXPECT_EQ(value.error(), "INVALID_INCREMENTAL");
  }
}

// The accepted cases show the rule. Each part is one or two ASCII digits, with leading zeros
// allowed ("01Y00M99D" gives 1, 0, 99), followed by an uppercase Y, M, D in that order. A third
// digit, lowercase letters, a missing part or number, a sign, or whitespace on either side (line
// ends included) refuses the text.
INSTANTIATE_TEST_SUITE_P(
    Pattern, Incremental,
    testing::Values(
        IncrementalCase{"1Y2M3D", true, 1, 2, 3}, IncrementalCase{"01Y02M03D", true, 1, 2, 3},
        IncrementalCase{"01Y00M99D", true, 1, 0, 99}, IncrementalCase{"0Y0M0D", true, 0, 0, 0},
        IncrementalCase{"99Y99M99D", true, 99, 99, 99}, IncrementalCase{"1y2m3d", false, 0, 0, 0},
        IncrementalCase{"1Y2M", false, 0, 0, 0}, IncrementalCase{"100Y1M1D", false, 0, 0, 0},
        IncrementalCase{" 1Y2M3D", false, 0, 0, 0}, IncrementalCase{"1Y2M3D ", false, 0, 0, 0},
        IncrementalCase{"1Y2M3D\n", false, 0, 0, 0}, IncrementalCase{"\n1Y2M3D", false, 0, 0, 0},
        IncrementalCase{"", false, 0, 0, 0}, IncrementalCase{"+1Y2M3D", false, 0, 0, 0},
        IncrementalCase{"Y2M3D", false, 0, 0, 0},
        // Arabic-Indic digit one: not an ASCII digit.
        IncrementalCase{"\xD9\xA1Y2M3D", false, 0, 0, 0}));

// ---------------------------------------------------------------------------
// The checks, in their order.

struct CheckCase {
  const char* name;
  // Applied to a fresh copy of validConfig, so each case starts from a record that passes and
  // differs only by this change.
  std::function<void(ElvanosafeConfig&)> change;
  const char* code;  // empty: the form is built
};

class Checks : public testing::TestWithParam<CheckCase> {};

TEST_P(Checks, GiveTheirCode) {
  ElvanosafeConfig config = validConfig();
  GetParam().change(config);
  // getJSONConfig runs the checks and stops at the first failure. On success only ok() is tested
  // here, not the bytes.
  const Result<std::string> form = config.getJSONConfig();
  const std::string code = GetParam().code;
  if (code.empty()) {
    EXPECT_TRUE(form.ok()) << form.detail();
  } else {
    ASSERT_FALSE(form.ok());
    EXPECT_EQ(form.error(), code);
  }
}

// Names each instance after its case, so a failure reads like
// Jobs/Checks.GiveTheirCode/PortTooHigh. GoogleTest needs these names to be unique and made of
// letters, digits and underscores.
std::string checkName(const testing::TestParamInfo<CheckCase>& param) { return param.param.name; }

// These are the per-job checks. A port is accepted from 0 to 65535, both ends included. Type
// accepts only "", "directory" and "file", and letter case matters. An empty ServerDir is reported
// under EMPTY_HOST, as the expectation shows.
INSTANTIATE_TEST_SUITE_P(
    Jobs, Checks,
    testing::Values(
        CheckCase{"Valid", [](ElvanosafeConfig&) {}, ""},
        CheckCase{"EmptyLocalDir", [](ElvanosafeConfig& c) { c.Jobs[0].LocalDir.clear(); },
                  "EMPTY_LOCALDIR"},
        CheckCase{"EmptyUser", [](ElvanosafeConfig& c) { c.Jobs[0].ServerUser.clear(); },
                  "EMPTY_USER"},
        CheckCase{"EmptyUserAndHost",
                  [](ElvanosafeConfig& c) {
                    // Both user and host are cleared, and the user code wins, so the user is
                    // checked before the host.
                    c.Jobs[0].ServerUser.clear();
                    c.Jobs[0].ServerHost.clear();
                  },
                  "EMPTY_USER"},
        CheckCase{"EmptyHost", [](ElvanosafeConfig& c) { c.Jobs[0].ServerHost.clear(); },
                  "EMPTY_HOST"},
        CheckCase{"EmptyServerDir", [](ElvanosafeConfig& c) { c.Jobs[0].ServerDir.clear(); },
                  "EMPTY_HOST"},
        CheckCase{"PortZero", [](ElvanosafeConfig& c) { c.Jobs[0].ServerPort = 0; }, ""},
        CheckCase{"PortHighest", [](ElvanosafeConfig& c) { c.Jobs[0].ServerPort = 65535; }, ""},
        CheckCase{"PortTooHigh", [](ElvanosafeConfig& c) { c.Jobs[0].ServerPort = 65536; },
                  "INVALID_PORT"},
        CheckCase{"PortNegative", [](ElvanosafeConfig& c) { c.Jobs[0].ServerPort = -1; },
                  "INVALID_PORT"},
        CheckCase{"TypeEmpty", [](ElvanosafeConfig& c) { c.Jobs[0].Type.clear(); }, ""},
        CheckCase{"TypeFile", [](ElvanosafeConfig& c) { c.Jobs[0].Type = "file"; }, ""},
        CheckCase{"TypeCapital", [](ElvanosafeConfig& c) { c.Jobs[0].Type = "Directory"; },
                  "INVALID_TYPE"},
        CheckCase{"TypeOther", [](ElvanosafeConfig& c) { c.Jobs[0].Type = "disk"; },
                  "INVALID_TYPE"},
        CheckCase{"NoJob", [](ElvanosafeConfig& c) { c.Jobs.clear(); }, "EMPTY_CONFIG"},
        CheckCase{"SecondJobFails",
                  [](ElvanosafeConfig& c) {
                    // The second job's port is out of range, but that is reached only if the first
                    // job passes.
                    c.Jobs.push_back(validJob("/b"));
                    c.Jobs[1].ServerPort = 70000;
                    c.Jobs[0].ServerUser.clear();  // the first job is tested first
                  },
                  "EMPTY_USER"},
        CheckCase{"UntestedJobFields",
                  [](ElvanosafeConfig& c) {
                    // Empty commands, empty later exclusions and an empty email address still
                    // build a form: no check refuses them.
                    c.Jobs[0].BeforeCmd = "";
                    c.Jobs[0].AfterCmd = "";
                    c.Jobs[0].ExcludeRegexp = {"a", "", ""};
                    c.EmailAddress = "";
                  },
                  ""}),
    checkName);

// Each case breaks two checks, and the code shows which one runs first. The order is incremental,
// jobs, period, schedule, report. Within the schedule, every start field comes before every end
// field, and month comes before day.
INSTANTIATE_TEST_SUITE_P(Order, Checks,
                         testing::Values(CheckCase{"IncrementalBeforeJobs",
                                                   [](ElvanosafeConfig& c) {
                                                     // "1Y2M" fails the incremental check, and an empty
                                                     // job list fails the job check.
                                                     c.IncrementalSave = "1Y2M";
                                                     c.Jobs.clear();
                                                   },
                                                   "INVALID_INCREMENTAL"},
                                         CheckCase{"JobsBeforePeriod",
                                                   [](ElvanosafeConfig& c) {
                                                     c.Jobs.clear();
                                                     c.Period = "x";
                                                   },
                                                   "EMPTY_CONFIG"},
                                         CheckCase{"PeriodBeforeSchedule",
                                                   [](ElvanosafeConfig& c) {
                                                     // Lowercase "d" is an invalid period, and month 0 is
                                                     // an invalid start month.
                                                     c.Period = "d";
                                                     c.ExecPeriod.Start.Month = 0;
                                                   },
                                                   "INVALID_PERIOD"},
                                         CheckCase{"ScheduleBeforeReport",
                                                   [](ElvanosafeConfig& c) {
                                                     c.ExecPeriod.End.Minute = 60;
                                                     c.PeriodicReport = "yearly";
                                                   },
                                                   "INVALID_END_MINUTE"},
                                         CheckCase{"StartBeforeEnd",
                                                   [](ElvanosafeConfig& c) {
                                                     // Month 13 would fail the end check, yet the start
                                                     // minute is reported, so all start fields are
                                                     // checked first.
                                                     c.ExecPeriod.End.Month = 13;
                                                     c.ExecPeriod.Start.Minute = 60;
                                                   },
                                                   "INVALID_START_MINUTE"},
                                         CheckCase{"MonthBeforeDay",
                                                   [](ElvanosafeConfig& c) {
                                                     c.ExecPeriod.Start.Day = 0;
                                                     c.ExecPeriod.Start.Month = 0;
                                                   },
                                                   "INVALID_START_MONTH"},
                                         CheckCase{"LeftAtZero",
                                                   [](ElvanosafeConfig& c) {
                                                     // A value-initialised schedule fails at the start
                                                     // month, because 0 is outside the month range, so
                                                     // leaving the schedule unset is never accepted.
                                                     c.ExecPeriod = BackupExecPeriod{};
                                                   },
                                                   "INVALID_START_MONTH"}),
                         checkName);

// The period must be one of the single letters m, h, D, W, M, Y shown here, and case matters: "D"
// passes while "d" fails.
INSTANTIATE_TEST_SUITE_P(
    Period, Checks,
    testing::Values(
        CheckCase{"Minute", [](ElvanosafeConfig& c) { c.Period = "m"; }, ""},
        CheckCase{"Hour", [](ElvanosafeConfig& c) { c.Period = "h"; }, ""},
        CheckCase{"Week",
                  [](ElvanosafeConfig& c) {
                    c.Period = "W";
                    // A weekly period allows end days 1 to 7 only, so the 31 from validConfig must
                    // be lowered.
                    c.ExecPeriod.End.Day = 7;
                  },
                  ""},
        CheckCase{"Month", [](ElvanosafeConfig& c) { c.Period = "M"; }, ""},
        CheckCase{"Year", [](ElvanosafeConfig& c) { c.Period = "Y"; }, ""},
        CheckCase{"LowerD", [](ElvanosafeConfig& c) { c.Period = "d"; }, "INVALID_PERIOD"},
        CheckCase{"Empty", [](ElvanosafeConfig& c) { c.Period = ""; }, "INVALID_PERIOD"},
        CheckCase{"Word", [](ElvanosafeConfig& c) { c.Period = "Daily"; }, "INVALID_PERIOD"}),
    checkName);

// The day range depends on the period: 1 to 7 for "W", 1 to 31 otherwise. Hours run 0 to 23 and
// minutes 0 to 59, and negative values are refused.
INSTANTIATE_TEST_SUITE_P(
    Schedule, Checks,
    testing::Values(
        CheckCase{"WeeklyDay7",
                  [](ElvanosafeConfig& c) {
                    c.Period = "W";
                    c.ExecPeriod.Start.Day = 7;
                    // A start day later than the end day is accepted, so the two are not compared.
                    c.ExecPeriod.End.Day = 1;
                  },
                  ""},
        CheckCase{"WeeklyDay8",
                  [](ElvanosafeConfig& c) {
                    c.Period = "W";
                    c.ExecPeriod.Start.Day = 8;
                    c.ExecPeriod.End.Day = 1;
                  },
                  "INVALID_START_DAY"},
        CheckCase{"WeeklyEndDay31", [](ElvanosafeConfig& c) { c.Period = "W"; }, "INVALID_END_DAY"},
        CheckCase{"DailyDay31", [](ElvanosafeConfig& c) { c.ExecPeriod.Start.Day = 31; }, ""},
        CheckCase{"DailyDay32", [](ElvanosafeConfig& c) { c.ExecPeriod.End.Day = 32; },
                  "INVALID_END_DAY"},
        CheckCase{"StartMonth13", [](ElvanosafeConfig& c) { c.ExecPeriod.Start.Month = 13; },
                  "INVALID_START_MONTH"},
        CheckCase{"StartDay0", [](ElvanosafeConfig& c) { c.ExecPeriod.Start.Day = 0; },
                  "INVALID_START_DAY"},
        CheckCase{"StartHour24", [](ElvanosafeConfig& c) { c.ExecPeriod.Start.Hour = 24; },
                  "INVALID_START_HOUR"},
        CheckCase{"StartHourNegative", [](ElvanosafeConfig& c) { c.ExecPeriod.Start.Hour = -1; },
                  "INVALID_START_HOUR"},
        CheckCase{"StartMinute60", [](ElvanosafeConfig& c) { c.ExecPeriod.Start.Minute = 60; },
                  "INVALID_START_MINUTE"},
        CheckCase{"EndMonth0", [](ElvanosafeConfig& c) { c.ExecPeriod.End.Month = 0; },
                  "INVALID_END_MONTH"},
        CheckCase{"EndHour24", [](ElvanosafeConfig& c) { c.ExecPeriod.End.Hour = 24; },
                  "INVALID_END_HOUR"},
        CheckCase{"EndMinute60", [](ElvanosafeConfig& c) { c.ExecPeriod.End.Minute = 60; },
                  "INVALID_END_MINUTE"},
        CheckCase{"EndMinuteNegative", [](ElvanosafeConfig& c) { c.ExecPeriod.End.Minute = -1; },
                  "INVALID_END_MINUTE"}),
    checkName);

// Only lowercase daily, weekly and monthly pass. An empty report period fails even when periodic
// reports are switched off.
INSTANTIATE_TEST_SUITE_P(
    Report, Checks,
    testing::Values(
        CheckCase{"Weekly", [](ElvanosafeConfig& c) { c.PeriodicReport = "weekly"; }, ""},
        CheckCase{"Monthly", [](ElvanosafeConfig& c) { c.PeriodicReport = "monthly"; }, ""},
        CheckCase{"EmptyWithoutReports",
                  [](ElvanosafeConfig& c) {
                    c.PeriodicReport = "";
                    c.SendPeriodicReport = false;
                  },
                  "INVALID_EMAIL_PERIOD"},
        CheckCase{"CapitalDaily", [](ElvanosafeConfig& c) { c.PeriodicReport = "Daily"; },
                  "INVALID_EMAIL_PERIOD"}),
    checkName);

// ---------------------------------------------------------------------------
// Job columns and the exclusion default.

TEST(JobsMap, ColumnsInFileOrder) {
  ElvanosafeConfig config = validConfig();
  config.Jobs.push_back(validJob("/b"));
  // Only "first" reaches the column, because each job contributes its first exclusion alone.
  config.Jobs[0].ExcludeRegexp = {"first", "second", "third"};
  config.Jobs[0].Type = "";
  config.Jobs[1].Type = "file";
  config.Jobs[1].ServerPort = 2222;
  config.Jobs[1].DisableVSS = true;
  config.Jobs[1].AfterCmd = "after";

  // getJobsMap gives ten columns, one entry per job in job order. The text columns hold
  // string_views, so config stays alive while they are read.
  const Result<JobsMap> columns = config.getJobsMap();
  ASSERT_TRUE(columns.ok()) << columns.detail();
  const JobsMap& map = columns.value();
  // Settings such as period or emailAddress are not among the job columns.
  ASSERT_EQ(map.size(), 10u);
  using Texts = std::vector<std::string_view>;
  EXPECT_EQ(std::get<Texts>(map.at("localDir")), (Texts{"/a", "/b"}));
  // "*.tmp" is the second job's first exclusion, left unchanged from validJob.
  EXPECT_EQ(std::get<Texts>(map.at("excludeRegexp")), (Texts{"first", "*.tmp"}));
  EXPECT_EQ(std::get<Texts>(map.at("serverDir")), (Texts{"/srv/a", "/srv/b"}));
  EXPECT_EQ(std::get<Texts>(map.at("serverUser")), (Texts{"user", "user"}));
  EXPECT_EQ(std::get<Texts>(map.at("serverHost")), (Texts{"host.example.net", "host.example.net"}));
  EXPECT_EQ(std::get<std::vector<std::int32_t>>(map.at("serverPort")),
            (std::vector<std::int32_t>{22, 2222}));
  EXPECT_EQ(std::get<std::vector<bool>>(map.at("disableVSS")), (std::vector<bool>{false, true}));
  EXPECT_EQ(std::get<Texts>(map.at("beforeCmd")), (Texts{"", ""}));
  EXPECT_EQ(std::get<Texts>(map.at("afterCmd")), (Texts{"", "after"}));
  EXPECT_EQ(std::get<Texts>(map.at("type")), (Texts{"directory", "file"}));
  // The empty type stands for "directory" in the column only.
  EXPECT_EQ(config.Jobs[0].Type, "");
}

// Tests the exclusion default: a missing or empty first exclusion is replaced by "**." in the
// record itself, not just in the column.
TEST(JobsMap, MissingOrEmptyFirstExclusionBecomesDefaultInTheRecord) {
  ElvanosafeConfig config = validConfig();
  config.Jobs = {validJob("/a"), validJob("/b"), validJob("/c")};
  // The empty first entry is replaced, while "kept" stays in second place.
  config.Jobs[0].ExcludeRegexp = {"", "kept"};
  config.Jobs[1].ExcludeRegexp.clear();  // absent, null or []

  const Result<JobsMap> columns = config.getJobsMap();
  ASSERT_TRUE(columns.ok()) << columns.detail();
  using Views = std::vector<std::string_view>;
  using Texts = std::vector<std::string>;
  EXPECT_EQ(std::get<Views>(columns.value().at("excludeRegexp")), (Views{"**.", "**.", "*.tmp"}));
  EXPECT_EQ(config.Jobs[0].ExcludeRegexp, (Texts{"**.", "kept"}));
  EXPECT_EQ(config.Jobs[1].ExcludeRegexp, (Texts{"**."}));
  EXPECT_EQ(config.Jobs[2].ExcludeRegexp, (Texts{"*.tmp"}));
}

// Tests that jobs are converted in order. The first job's default is written before the second job
// fails its port check, so that change stays. The third job is never reached and keeps its empty
// entry.
TEST(JobsMap, FailureKeepsReplacementsOfEarlierJobs) {
  ElvanosafeConfig config = validConfig();
  config.Jobs = {validJob("/a"), validJob("/b"), validJob("/c")};
  config.Jobs[0].ExcludeRegexp = {""};
  config.Jobs[1].ServerPort = -5;
  config.Jobs[2].ExcludeRegexp = {""};

  const Result<JobsMap> columns = config.getJobsMap();
  ASSERT_FALSE(columns.ok());
  EXPECT_EQ(columns.error(), "INVALID_PORT");
  EXPECT_EQ(config.Jobs[0].ExcludeRegexp.at(0), "**.");
  EXPECT_EQ(config.Jobs[2].ExcludeRegexp.at(0), "");
}

// ---------------------------------------------------------------------------
// The service form, byte for byte.

ElvanosafeConfig twoJobsNeedingEscapes() {
  // Builds a record that needs every kind of escape, plus the exclusion and type defaults.
  ElvanosafeConfig config;
  config.Period = "W";
  config.ExecPeriod.Start = {1, 7, 0, 0};
  config.ExecPeriod.End = {12, 1, 23, 59};
  config.SendPeriodicReport = false;
  config.PeriodicReport = "monthly";
  config.EmailAddress = "a&b@example.net";
  config.IncrementalSave = "01Y02M03D";

  BackupJob first;
  first.LocalDir = R"(C:\Users\Zoé\<Docs> & "Notes")";
  first.ExcludeRegexp = {"", "*.tmp"};
  // Newline, tab and carriage return take their short escapes.
  first.ServerDir = "/srv/a\nb\tc\rd";
  first.ServerUser = "user\x01\x1f";
  first.ServerHost = "host.example";
  first.ServerPort = 0;
  first.DisableVSS = true;
  first.BeforeCmd = "echo \xE2\x80\xA8 \xE2\x80\xA9";
  first.AfterCmd = "bad\xFF";
  // The empty type comes out as "directory".
  first.Type = "";

  BackupJob second;
  second.LocalDir = "/home/b";
  // Only "^/tmp/.*$" reaches the form, and "x" and "y" are dropped from the column.
  second.ExcludeRegexp = {"^/tmp/.*$", "x", "y"};
  second.ServerDir = "/srv/b";
  second.ServerUser = "u2";
  second.ServerHost = "h2";
  second.ServerPort = 65535;
  second.AfterCmd = "done";
  second.Type = "file";

  config.Jobs = {first, second};
  return config;
}

// Settings and job columns share one object with no whitespace, and the keys are in byte order.
// The incremental text is split into three numeric keys, and the schedule into start- and end-
// keys.
constexpr const char* kTwoJobsForm =
    R"({"afterCmd":["bad\ufffd","done"],"beforeCmd":["echo \u2028 \u2029",""],)"
    R"("disableVSS":[true,false],"emailAddress":"a\u0026b@example.net",)"
    R"("end-day":1,"end-hour":23,"end-minute":59,"end-month":12,)"
    R"("excludeRegexp":["**.","^/tmp/.*$"],)"
    R"("incrementalSave-D":3,"incrementalSave-M":2,"incrementalSave-Y":1,)"
    R"("localDir":["C:\\Users\\Zoé\\\u003cDocs\u003e \u0026 \"Notes\"","/home/b"],)"
    R"("period":"W","periodicReport":"monthly","sendPeriodicReport":false,)"
    R"("serverDir":["/srv/a\nb\tc\rd","/srv/b"],"serverHost":["host.example","h2"],)"
    R"("serverPort":[0,65535],"serverUser":["user\u0001\u001f","u2"],)"
    R"("start-day":7,"start-hour":0,"start-minute":0,"start-month":1,)"
    R"("type":["directory","file"]})";

TEST(ServiceForm, ExactBytesForTwoJobs) {
  ElvanosafeConfig config = twoJobsNeedingEscapes();
  const Result<std::string> form = config.getJSONConfig();
  ASSERT_TRUE(form.ok()) << form.detail();
  EXPECT_EQ(form.value(), kTwoJobsForm);
}

// The first call writes "**." into the record, so the second call starts from a changed record,
// yet it must give the same bytes.
TEST(ServiceForm, SameBytesOnEveryCall) {
  ElvanosafeConfig config = twoJobsNeedingEscapes();
  const Result<std::string> first = config.getJSONConfig();
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(config.Jobs[0].ExcludeRegexp.at(0), "**.");
  const Result<std::string> second = config.getJSONConfig();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(first.value(), second.value());
}

TEST(ServiceForm, BoundaryNumbersAsDecimals) {
  ElvanosafeConfig config = validConfig();
  // Leading zeros are dropped: "09" is written as 9 and "00" as 0.
  config.IncrementalSave = "00Y09M10D";
  const Result<std::string> form = config.getJSONConfig();
  ASSERT_TRUE(form.ok());
  EXPECT_NE(form.value().find(R"("incrementalSave-D":10,"incrementalSave-M":9,)"
                              R"("incrementalSave-Y":0,)"),
            std::string::npos)
      << form.value();
}

// The bound on the form: a form of exactly the bound is written, one byte
// more is refused before anything is written, and the bytes are those of the
// unbounded conversion, texts that grow when escaped included.
TEST(BuildServiceForm, RefusesAFormBeyondItsBound) {
  ElvanosafeConfig config = validConfig();
  // The dir has characters that grow when escaped and a byte outside UTF-8, so the form's size
  // differs from the raw text's size.
  config.Jobs.push_back(validJob("/<b>&\x01\xff"));
  config.Jobs[1].ExcludeRegexp = {""};
  config.EmailAddress = "\u2028ops@example.net";
  // The conversion runs on a temporary copy, so config keeps its empty exclusion. The two copies
  // below then each start from the raw record and must apply the default themselves.
  const Result<std::string> unbounded = ElvanosafeConfig(config).getJSONConfig();
  ASSERT_TRUE(unbounded.ok()) << unbounded.detail();
  const std::size_t size = unbounded.value().size();

  ElvanosafeConfig fits = config;
  // A bound equal to the exact size of the form is accepted.
  const Result<std::string> atBound = BuildServiceForm(fits, size);
  ASSERT_TRUE(atBound.ok()) << atBound.error();
  EXPECT_EQ(atBound.value(), unbounded.value());
  EXPECT_EQ(fits.Jobs[1].ExcludeRegexp.at(0), "**.");

  ElvanosafeConfig beyond = config;
  // One byte under that size is refused with JSON_ERROR.
  const Result<std::string> refused = BuildServiceForm(beyond, size - 1);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "JSON_ERROR");
}

// A failed check keeps its own code whatever the bound.
TEST(BuildServiceForm, ChecksComeBeforeTheBound) {
  ElvanosafeConfig config = validConfig();
  config.Jobs[0].ServerPort = 70000;
  // A bound of 0 would refuse any form, yet the port code is returned.
  const Result<std::string> form = BuildServiceForm(config, 0);
  ASSERT_FALSE(form.ok());
  EXPECT_EQ(form.error(), "INVALID_PORT");
}

}  // namespace
}  // namespace elvano::elvanoconfig
