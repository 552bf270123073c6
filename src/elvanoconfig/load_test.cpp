/*
 * Loads configuration files through LoadConfig and LoadConfigForRun and checks the code each one
 * gives. Fixture files under the source tree cover read failures, JSON syntax and type errors, and
 * each check code. ScratchFile writes generated files to exercise the memory budget in load.cpp,
 * where a record that would not fit is refused as READ_FILE_ERROR and a form that would not fit as
 * JSON_ERROR. Successful loads are compared on the record's fields and on the form's bytes.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "elvanoconfig/config.h"

namespace elvano::elvanoconfig {
namespace {

// An empty name gives the fixture folder itself, which the read-error tests rely on.
std::string fixture(const std::string& name) {
  return std::string(ELVANO_SOURCE_DIR) + "/tests/fixtures/config/" + name;
}

struct FileCase {
  const char* file;
  const char* code;  // empty: loaded
};

class LoadFixture : public testing::TestWithParam<FileCase> {};

TEST_P(LoadFixture, GivesItsCode) {
  ElvanosafeConfig config;
  const Status status = config.LoadConfig(fixture(GetParam().file));
  const std::string code = GetParam().code;
  if (code.empty()) {
    EXPECT_TRUE(status.ok()) << status.detail();
  } else {
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), code);
  }
}

// GoogleTest names allow only letters, digits and underscores, so the name is cut at the first '.'
// and dashes become underscores.
std::string fileName(const testing::TestParamInfo<FileCase>& param) {
  std::string name = param.param.file;
  name = name.substr(0, name.find('.'));
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
}

// Keys match in any letter case and unknown members are ignored. A byte order mark, comments,
// trailing commas, raw control characters and a second top-level value are all rejected. The top
// level must be an object, and a port must be an integer that fits in 32 bits. An empty object
// parses, then fails first on the incremental check.
INSTANTIATE_TEST_SUITE_P(
    Files, LoadFixture,
    testing::Values(FileCase{"valid_two_jobs.json", ""}, FileCase{"keys_any_case.json", ""},
                    FileCase{"unknown_members.json", ""}, FileCase{"no_exclusion_entries.json", ""},
                    FileCase{"missing.json", "READ_FILE_ERROR"},
                    FileCase{"syntax_empty.json", "JSON_PARSE_ERROR"},
                    FileCase{"syntax_bom.json", "JSON_PARSE_ERROR"},
                    FileCase{"syntax_comment.json", "JSON_PARSE_ERROR"},
                    FileCase{"syntax_trailing_comma.json", "JSON_PARSE_ERROR"},
                    FileCase{"syntax_control_char.json", "JSON_PARSE_ERROR"},
                    FileCase{"syntax_second_value.json", "JSON_PARSE_ERROR"},
                    FileCase{"syntax_truncated.json", "JSON_PARSE_ERROR"},
                    FileCase{"top_level_array.json", "JSON_PARSE_ERROR"},
                    FileCase{"top_level_null.json", "JSON_PARSE_ERROR"},
                    FileCase{"top_level_string.json", "JSON_PARSE_ERROR"},
                    FileCase{"port_as_string.json", "JSON_PARSE_ERROR"},
                    FileCase{"port_as_float.json", "JSON_PARSE_ERROR"},
                    FileCase{"port_beyond_32_bits.json", "JSON_PARSE_ERROR"},
                    FileCase{"wrong_type_nested.json", "JSON_PARSE_ERROR"},
                    FileCase{"empty_object.json", "INVALID_INCREMENTAL"},
                    FileCase{"incremental_line_end.json", "INVALID_INCREMENTAL"},
                    FileCase{"jobs_key_ignored.json", "EMPTY_CONFIG"},
                    FileCase{"empty_localdir.json", "EMPTY_LOCALDIR"},
                    FileCase{"empty_user.json", "EMPTY_USER"},
                    FileCase{"empty_host.json", "EMPTY_HOST"},
                    FileCase{"empty_server_dir.json", "EMPTY_HOST"},
                    FileCase{"port_70000.json", "INVALID_PORT"},
                    FileCase{"port_negative.json", "INVALID_PORT"},
                    FileCase{"type_capitalised.json", "INVALID_TYPE"},
                    FileCase{"no_job_invalid_period.json", "EMPTY_CONFIG"},
                    FileCase{"period_lower_d.json", "INVALID_PERIOD"},
                    FileCase{"start_month_13.json", "INVALID_START_MONTH"},
                    FileCase{"start_day_8_weekly.json", "INVALID_START_DAY"},
                    FileCase{"start_hour_24.json", "INVALID_START_HOUR"},
                    FileCase{"start_minute_60.json", "INVALID_START_MINUTE"},
                    FileCase{"end_month_0.json", "INVALID_END_MONTH"},
                    FileCase{"end_day_32.json", "INVALID_END_DAY"},
                    FileCase{"end_hour_24.json", "INVALID_END_HOUR"},
                    FileCase{"end_minute_60.json", "INVALID_END_MINUTE"},
                    FileCase{"schedule_left_at_zero.json", "INVALID_START_MONTH"},
                    FileCase{"report_period_empty.json", "INVALID_EMAIL_PERIOD"}),
    fileName);

// A directory path fails on reading, not on parsing.
TEST(LoadConfig, FolderIsAReadError) {
  ElvanosafeConfig config;
  const Status status = config.LoadConfig(fixture(""));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "READ_FILE_ERROR");
}

TEST(LoadConfig, FillsTheRecord) {
  ElvanosafeConfig config;
  ASSERT_TRUE(config.LoadConfig(fixture("valid_two_jobs.json")).ok());
  EXPECT_EQ(config.Period, "D");
  EXPECT_EQ(config.ExecPeriod.End.Minute, 59);
  EXPECT_TRUE(config.SendPeriodicReport);
  EXPECT_EQ(config.PeriodicReport, "weekly");
  EXPECT_EQ(config.EmailAddress, "ops@example.net");
  EXPECT_EQ(config.IncrementalSave, "01Y02M03D");
  ASSERT_EQ(config.Jobs.size(), 2u);
  // The doubled backslashes in the file decode to single ones.
  EXPECT_EQ(config.Jobs[0].LocalDir, "C:\\Data\\job1");
  EXPECT_EQ(config.Jobs[1].ExcludeRegexp, (std::vector<std::string>{"*.tmp2", "*.bak"}));
  EXPECT_TRUE(config.Jobs[1].DisableVSS);
  EXPECT_EQ(config.Jobs[1].Type, "file");
}

// LoadConfig already builds the form, so the "**." default is in the record before getJSONConfig
// is called here.
TEST(LoadConfig, NoExclusionEntrySendsDefault) {
  ElvanosafeConfig config;
  ASSERT_TRUE(config.LoadConfig(fixture("no_exclusion_entries.json")).ok());
  EXPECT_EQ(config.Jobs.at(0).ExcludeRegexp, std::vector<std::string>{"**."});
  EXPECT_EQ(config.Jobs.at(1).ExcludeRegexp, std::vector<std::string>{"**."});
  const Result<std::string> form = config.getJSONConfig();
  ASSERT_TRUE(form.ok());
  EXPECT_NE(form.value().find(R"("excludeRegexp":["**.","**."])"), std::string::npos);
}

// Other letter cases and unknown members change nothing in what is sent.
TEST(LoadConfigForRun, SameFormWhateverTheKeyCase) {
  // Compares the forms of files that differ only in key case or extra members; the forms must be
  // identical.
  const Result<LoadedConfig> plain = LoadConfigForRun(fixture("valid_two_jobs.json"));
  ASSERT_TRUE(plain.ok()) << plain.detail();
  for (const char* file : {"keys_any_case.json", "unknown_members.json"}) {
    const Result<LoadedConfig> other = LoadConfigForRun(fixture(file));
    ASSERT_TRUE(other.ok()) << file << ": " << other.detail();
    EXPECT_EQ(other.value().form, plain.value().form) << file;
  }
}

TEST(LoadConfigForRun, KeepsRecordAndForm) {
  const Result<LoadedConfig> loaded = LoadConfigForRun(fixture("valid_two_jobs.json"));
  ASSERT_TRUE(loaded.ok()) << loaded.detail();
  ASSERT_NE(loaded.value().config, nullptr);
  EXPECT_EQ(loaded.value().config->Jobs.size(), 2u);
  // The form opens with afterCmd, the first key in byte order.
  EXPECT_EQ(loaded.value().form.substr(0, 12), R"({"afterCmd":)");
  // The conversion runs on a copy so that the shared record stays as loaded. Equal bytes show that
  // the stored form is what the record yields again.
  ElvanosafeConfig again = *loaded.value().config;
  const Result<std::string> form = again.getJSONConfig();
  ASSERT_TRUE(form.ok());
  EXPECT_EQ(form.value(), loaded.value().form);
}

TEST(LoadConfigForRun, Codes) {
  struct Case {
    std::string path;
    std::string code;
  };
  // Both entry points give the same codes for the same files.
  for (const Case& c :
       {Case{fixture("missing.json"), "READ_FILE_ERROR"}, Case{fixture(""), "READ_FILE_ERROR"},
        Case{fixture("top_level_null.json"), "JSON_PARSE_ERROR"},
        Case{fixture("empty_object.json"), "INVALID_INCREMENTAL"}}) {
    const Result<LoadedConfig> loaded = LoadConfigForRun(c.path);
    ASSERT_FALSE(loaded.ok()) << c.path;
    EXPECT_EQ(loaded.error(), c.code) << c.path;
  }
}

// A file written for one test and removed after it.
class ScratchFile {
 public:
  // The name joins the process id and a per-process counter, so parallel test processes and
  // several files in one test do not collide.
  explicit ScratchFile(const std::string& text)
      : path_(std::filesystem::temp_directory_path() /
              ("elvano-config-" + std::to_string(::getpid()) + "-" + std::to_string(++count_))) {
    // Binary mode writes the text byte for byte. The temporary stream is closed at the end of this
    // statement, before any load reads the file.
    std::ofstream(path_, std::ios::binary) << text;
  }
  // The file is removed when the object leaves scope, which still happens after a failed ASSERT
  // returns early.
  ~ScratchFile() { std::filesystem::remove(path_); }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  std::string path() const { return path_.string(); }

 private:
  static inline int count_ = 0;
  std::filesystem::path path_;
};

constexpr std::size_t kMiB = 1024 * 1024;

// Settings that pass every check under the weekly period (days 2 and 6 are within 1 to 7). Callers
// append the "backup" job list to them.
const std::string kSettings =
    R"({"Period":"W","ExecPeriod":{"Start":{"Month":1,"Day":2,"Hour":3,"Minute":4},)"
    R"("End":{"Month":12,"Day":6,"Hour":22,"Minute":58}},"PeriodicReport":"weekly",)"
    R"("IncrementalSave":"1Y2M3D",)";

// A job whose texts are as long as real ones: paths, a host, commands.
std::string realisticJob(std::size_t i) {
  const std::string n = std::to_string(i);
  return R"({"LocalDir":"C:\\Users\\Public\\Documents\\folder-)" + n +
         R"(","ExcludeRegexp":["*.tmp","*.bak"],"ServerDir":"/backups/machine/folder-)" + n +
         R"(","ServerUser":"backup","ServerHost":"backup.example.net","ServerPort":22,)"
         R"("DisableVSS":false,"BeforeCmd":"echo <start> & more","AfterCmd":"","Type":"file"})";
}

// Within the 64 MiB a file may have, a record that would hold more than the
// budget is refused as a file too large to read, not taken.
TEST(LoadMemory, ManyEmptyJobsAreRefused) {
  // About 2 MiB of "{}," makes roughly 700,000 empty jobs. The budget is 4·2 + 64 − 16 = 56 MiB,
  // less the file's own block, and the record outgrows it.
  std::string text = R"({"IncrementalSave":"1Y2M3D","backup":[)";
  while (text.size() < 2 * kMiB) text += "{},";
  text += "{}]}";
  const ScratchFile file(text);
  ElvanosafeConfig config;
  const Status status = config.LoadConfig(file.path());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "READ_FILE_ERROR");
  // The refused load leaves no job in the record.
  EXPECT_TRUE(config.Jobs.empty());
}

// A valid file refused for the bound says it is too large to read, so that
// nobody looks for a syntax error in it: the same small job loads 1,000 times
// and is refused 600,000 times (about 40 MB).
TEST(LoadMemory, ValidFileBeyondTheBudgetIsTooLargeToRead) {
  const std::string job =
      R"({"LocalDir":"C:\\d","ServerUser":"u","ServerHost":"h","ServerDir":"/d"})";
  for (const std::size_t jobs : {std::size_t{1000}, std::size_t{600000}}) {
    SCOPED_TRACE(jobs);
    std::string text = kSettings + R"("backup":[)";
    // Reserving up front avoids regrowing the roughly 40 MB text while it is built.
    text.reserve(text.size() + jobs * (job.size() + 1) + 2);
    for (std::size_t i = 0; i < jobs; ++i) text += (i ? "," : "") + job;
    text += "]}";
    const ScratchFile file(text);
    const Result<LoadedConfig> loaded = LoadConfigForRun(file.path());
    if (jobs == 1000) {
      ASSERT_TRUE(loaded.ok()) << loaded.detail();
      EXPECT_EQ(loaded.value().config->Jobs.size(), jobs);
    } else {
      ASSERT_FALSE(loaded.ok());
      EXPECT_EQ(loaded.error(), "READ_FILE_ERROR");
    }
  }
}

// A form that would not fit in what the record leaves is refused before it is
// written: a text of 20 MiB of "<" is 120 MiB once escaped.
TEST(LoadMemory, FormBeyondTheBudgetIsAFormFailure) {
  // The file is about 20 MiB, so the budget is 4·20 + 64 − 16 = 128 MiB. The record holds the 20
  // MiB text, which leaves about 108 MiB, less than the 120 MiB form, since each "<" becomes six
  // bytes.
  const ScratchFile file(kSettings + R"("backup":[{"LocalDir":")" + std::string(20 * kMiB, '<') +
                         R"(","ServerUser":"u","ServerHost":"h","ServerDir":"d"}]})");
  const Result<LoadedConfig> loaded = LoadConfigForRun(file.path());
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(), "JSON_ERROR");
}

// A large configuration of a real shape loads whole.
TEST(LoadMemory, HundredThousandRealisticJobsLoad) {
  constexpr std::size_t kJobs = 100000;
  std::string text = kSettings + R"("backup":[)";
  for (std::size_t i = 0; i < kJobs; ++i) text += (i ? "," : "") + realisticJob(i);
  text += "]}";
  const ScratchFile file(text);
  const Result<LoadedConfig> loaded = LoadConfigForRun(file.path());
  ASSERT_TRUE(loaded.ok()) << loaded.detail();
  EXPECT_EQ(loaded.value().config->Jobs.size(), kJobs);
  // localDir is directly followed by period in byte order, so the last job's folder closing that
  // column shows that every job was kept, in order.
  EXPECT_NE(loaded.value().form.find(R"(folder-99999"],"period":"W")"), std::string::npos);
}

TEST(LoadConfig, UnreadableFileIsAReadError) {
  // Root ignores permission bits and could still open the file.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("elvano-config-" + std::to_string(::getpid()));
  std::ofstream(path) << "{}";
  std::filesystem::permissions(path, std::filesystem::perms::none);
  ElvanosafeConfig config;
  const Status status = config.LoadConfig(path.string());
  // The file is removed before the assertions, since a failing ASSERT returns at once and would
  // leave it behind.
  std::filesystem::remove(path);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "READ_FILE_ERROR");
}

}  // namespace
}  // namespace elvano::elvanoconfig
