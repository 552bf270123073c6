// The backup configuration given with --conf: the record that holds it, its
// loading from a JSON file, its checks and its conversion to the flat form the
// service takes (uploaded by service::SendConfigForm).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.h"

namespace elvano::elvanoconfig {

// The largest configuration file read; a longer one (or an endless device) is
// "READ_FILE_ERROR" once this much has been read.
inline constexpr std::size_t kMaxConfigBytes = 64 * 1024 * 1024;

// What loading a configuration of `fileBytes` bytes may hold at once: the
// file, the decoded record and the service form together stay within 4 times
// the file plus 64 MiB, less a share kept for the rest of the program. A file
// that would need more fails to load (see LoadConfig).
std::size_t LoadMemoryBudget(std::size_t fileBytes);

struct PeriodDate {
  std::int32_t Month = 0;
  std::int32_t Day = 0;
  std::int32_t Hour = 0;
  std::int32_t Minute = 0;
};

struct BackupExecPeriod {
  PeriodDate Start;
  PeriodDate End;
};

struct BackupJob {
  std::string LocalDir;
  std::vector<std::string> ExcludeRegexp;  // only the first entry is sent
  std::string ServerDir;
  std::string ServerUser;
  std::string ServerHost;
  std::int32_t ServerPort = 0;
  bool DisableVSS = false;
  std::string BeforeCmd;
  std::string AfterCmd;
  std::string Type;  // "directory", "file", or empty for "directory"
};

// Years, months and days of incremental saves, each 0 to 99.
struct IncrementalValue {
  int Years = 0;
  int Months = 0;
  int Days = 0;
};

// One job column of the service form: texts, integers or booleans, one entry
// per job in file order. Texts are views into the record the columns were made
// from (or constant texts): valid while that record's jobs are unchanged.
using JobColumn =
    std::variant<std::vector<std::string_view>, std::vector<std::int32_t>, std::vector<bool>>;
// The ten job columns keyed by their member name in the service form.
using JobsMap = std::map<std::string, JobColumn>;

struct ElvanosafeConfig {
  std::string Period;
  BackupExecPeriod ExecPeriod;
  bool SendPeriodicReport = false;
  std::string PeriodicReport;
  std::string EmailAddress;
  // JSON key "backup". Jobs are added one by one while the file is decoded:
  // a deque grows without moving them, so its peak is its size.
  std::deque<BackupJob> Jobs;
  std::string IncrementalSave;

  // Reads the file at `path`, decodes it into this (freshly created) record and
  // runs the checks once. Errors: "READ_FILE_ERROR" (also for a file longer
  // than kMaxConfigBytes, and for one whose record would not fit in
  // LoadMemoryBudget: too large to read, whatever its syntax),
  // "JSON_PARSE_ERROR", the code of the first failed check, or "JSON_ERROR"
  // for a service form that would not fit in what is left.
  Status LoadConfig(const std::string& path);

  // Runs every check in order and builds the service form: 25 members in byte
  // order of their keys, compact JSON. Replaces an empty first exclusion entry
  // by "**." in the record itself. Gives the same bytes on every call.
  Result<std::string> getJSONConfig();

  // Checks the jobs in file order and gives their ten columns. A job without
  // exclusion entry, or whose first entry is empty, is given the single entry
  // "**." in the record.
  Result<JobsMap> getJobsMap();
};

// Splits an incremental-save text "<Y>Y<M>M<D>D" (one or two ASCII digits per
// group, nothing around). Errors: "INVALID_INCREMENTAL", then
// "INVALID_INCREMENTAL_Y", "_M" or "_D" for a group that does not convert.
Result<IncrementalValue> unwrapIncrementalValue(std::string_view text);

// Decodes JSON text into `config` under the file's rules: the whole text is
// validated first (a syntax error leaves `config` untouched); members are matched
// to fields exactly or under simple case folding; unknown members are skipped;
// null leaves a field unchanged and empties a list; a value of the wrong type or
// an integer outside 32 bits fails only after the whole document was decoded.
// The only error is "JSON_PARSE_ERROR".
Status DecodeConfig(std::string_view text, ElvanosafeConfig& config);

// What decoding held, as estimated with what the allocator adds.
struct DecodedMemory {
  std::size_t peak = 0;  // the most held at once while decoding
  std::size_t held = 0;  // the record as the checks will leave it (a job
                         // without exclusion entry counts the one they give it)
};

// DecodeConfig for a text handed over whole, which is rewritten and decoded in
// place instead of copied, and released before returning. The record, the
// reader's nesting stack and the decoder's own state may hold at most
// `maxHeld` bytes at once: a text that would need more stops decoding before
// it is taken, with "READ_FILE_ERROR" (too large to read, not a syntax error).
Status DecodeConfigInPlace(std::string text, ElvanosafeConfig& config, std::size_t maxHeld,
                           DecodedMemory& memory);

// getJSONConfig with a bound: a form longer than `maxBytes` is "JSON_ERROR",
// found before any of it is written. The form is sized ahead and written once,
// so it takes its own size and nothing more.
Result<std::string> BuildServiceForm(ElvanosafeConfig& config, std::size_t maxBytes);

// What the configuration step of a run keeps: the loaded record and the
// service form built from it once.
struct LoadedConfig {
  std::shared_ptr<ElvanosafeConfig> config;
  std::string form;
};

// The work of the configuration step once the path is known to exist: the
// load, the checks and one conversion, with the codes of LoadConfig (a file
// gone in between is "READ_FILE_ERROR").
Result<LoadedConfig> LoadConfigForRun(const std::string& path);

}  // namespace elvano::elvanoconfig
