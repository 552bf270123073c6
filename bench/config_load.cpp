// Loading and converting configurations of 10, 1,000 and 100,000 jobs made at
// run time. Sizes are measured in interleaved rounds (best of each) so that all
// figures come from the same run; prints the time per job for each size and
// the ratio of the per-job cost at 100,000 jobs to that at 1,000, which must
// stay within 1.5 for the cost to count as linear. Exit status 1 when it does not.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

#include "elvanoconfig/config.h"

namespace {

using elvano::elvanoconfig::ElvanosafeConfig;
using Clock = std::chrono::steady_clock;

std::string makeConfig(std::size_t jobs) {
  std::string text =
      "{\n  \"Period\": \"W\",\n"
      "  \"ExecPeriod\": {\"Start\": {\"Month\": 1, \"Day\": 2, \"Hour\": 3, \"Minute\": 4},\n"
      "                 \"End\": {\"Month\": 12, \"Day\": 6, \"Hour\": 22, \"Minute\": 58}},\n"
      "  \"SendPeriodicReport\": true, \"PeriodicReport\": \"weekly\",\n"
      "  \"EmailAddress\": \"ops@example.net\", \"IncrementalSave\": \"01Y06M15D\",\n"
      "  \"backup\": [\n";
  for (std::size_t i = 0; i < jobs; ++i) {
    const std::string n = std::to_string(i);
    text += "    {\"LocalDir\": \"C:\\\\Users\\\\Public\\\\Documents\\\\folder-" + n +
            "\", \"ExcludeRegexp\": [\"" + (i % 3 == 0 ? std::string() : "*.tmp") +
            "\", \"*.bak\"], \"ServerDir\": \"/backups/machine/folder-" + n +
            "\", \"ServerUser\": \"backup\", \"ServerHost\": \"backup.example.net\", "
            "\"ServerPort\": " +
            std::to_string(22 + i % 1000) + ", \"DisableVSS\": " + (i % 2 ? "true" : "false") +
            ", \"BeforeCmd\": \"echo <start> & more\", \"AfterCmd\": \"\", \"Type\": \"" +
            (i % 2 ? "file" : "directory") + "\"}" + (i + 1 < jobs ? ",\n" : "\n");
  }
  text += "  ]\n}\n";
  return text;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Size {
  std::size_t jobs;
  int repeats;  // per round
  std::string path;
  std::string text;
  double bestLoad = std::numeric_limits<double>::max();    // whole LoadConfig, per run
  double bestDecode = std::numeric_limits<double>::max();  // decoding from memory
  double bestForm = std::numeric_limits<double>::max();    // checks and service form
  std::size_t formBytes = 0;
};

bool measure(Size& size) {
  // LoadConfig from the file: read, decode, checks and conversion.
  auto start = Clock::now();
  for (int r = 0; r < size.repeats; ++r) {
    ElvanosafeConfig config;
    if (!config.LoadConfig(size.path).ok()) return false;
  }
  size.bestLoad = std::min(size.bestLoad, seconds(Clock::now() - start) / size.repeats);

  // The two halves apart, from memory.
  double decode = 0;
  double form = 0;
  for (int r = 0; r < size.repeats; ++r) {
    ElvanosafeConfig config;
    const auto t0 = Clock::now();
    if (!elvano::elvanoconfig::DecodeConfig(size.text, config).ok()) return false;
    const auto t1 = Clock::now();
    const elvano::Result<std::string> built = config.getJSONConfig();
    const auto t2 = Clock::now();
    if (!built.ok()) return false;
    size.formBytes = built.value().size();
    decode += seconds(t1 - t0);
    form += seconds(t2 - t1);
  }
  size.bestDecode = std::min(size.bestDecode, decode / size.repeats);
  size.bestForm = std::min(size.bestForm, form / size.repeats);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("elvano-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);

  std::vector<Size> sizes = {{10, 2000, "", ""}, {1000, 20, "", ""}, {100000, 1, "", ""}};
  for (Size& size : sizes) {
    size.text = makeConfig(size.jobs);
    size.path = (dir / ("config-" + std::to_string(size.jobs) + ".json")).string();
    std::ofstream(size.path, std::ios::binary) << size.text;
  }
  bool ok = true;
  for (int round = 0; round < rounds && ok; ++round) {
    for (Size& size : sizes) ok = ok && measure(size);
  }
  std::filesystem::remove_all(dir);
  if (!ok) {
    std::fprintf(stderr, "a generated configuration failed to load\n");
    return 2;
  }

  std::printf("configuration load, best of %d rounds\n", rounds);
  std::printf("%8s %12s %12s %14s %14s %14s\n", "jobs", "file bytes", "form bytes", "load us/job",
              "decode us/job", "form us/job");
  for (const Size& size : sizes) {
    const double jobs = static_cast<double>(size.jobs);
    std::printf("%8zu %12zu %12zu %14.3f %14.3f %14.3f\n", size.jobs, size.text.size(),
                size.formBytes, size.bestLoad / jobs * 1e6, size.bestDecode / jobs * 1e6,
                size.bestForm / jobs * 1e6);
  }
  const double perJob1k = sizes[1].bestLoad / static_cast<double>(sizes[1].jobs);
  const double perJob100k = sizes[2].bestLoad / static_cast<double>(sizes[2].jobs);
  const double ratio = perJob100k / perJob1k;
  std::printf("per-job cost, 100,000 jobs vs 1,000 jobs: %.2f (limit 1.50) %s\n", ratio,
              ratio <= 1.5 ? "linear" : "ABOVE LIMIT");
  return ratio <= 1.5 ? 0 : 1;
}
