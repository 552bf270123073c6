// Loading and converting configurations of 10, 1,000 and 100,000 jobs made at
// run time, all sizes measured side by side in one run, in CPU time of the
// measuring thread (user and system, page faults included) so that other work
// on the machine weighs less. Two measures, best of several rounds each:
//  - cold: one LoadConfig (read, decode, checks, form) in a fresh process of
//    this program, as the tool does it once per run. The ratio of the per-job
//    cost at 100,000 jobs to that at 1,000 is taken from this measure and must
//    stay within 1.5 (exit status 1 otherwise);
//  - warm: LoadConfig repeated in this process, with the decoding and the form
//    timed apart from memory. The allocator is told to keep freed memory, so
//    that every size reuses pages already touched instead of the largest
//    alone paying the kernel's first touch again on each repetition; caches
//    still favour the small sizes, so this ratio is shown for information.
//
// Peak memory, each in a fresh process of this program loading one file as a
// run does (read, decode, checks, form kept), set against the file's size:
//  - the 100,000-job file above: at most 3 times its size;
//  - an 8 MiB file of empty jobs ("{},{},..."), which the loader refuses: at
//    most 4 times its size plus 64 MiB.
// Either one above its limit also makes the exit status 1.
//
// Usage: config_load_bench [rounds]; config_load_bench --once <path> is the
// fresh-process measure and prints the seconds of one load;
// config_load_bench --peak <path> loads once and prints the outcome and the
// peak resident memory in KiB.

#include <malloc.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "elvanoconfig/config.h"

namespace {

using elvano::elvanoconfig::ElvanosafeConfig;

// CPU time consumed by the calling thread, in seconds.
double threadSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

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

// A file of empty jobs filling `bytes`: the loader's worst shape per byte.
std::string makeEmptyJobs(std::size_t bytes) {
  const std::string head = "{\"IncrementalSave\":\"1Y2M3D\",\"backup\":[";
  const std::string tail = "{}]}";
  std::string text = head;
  text.reserve(bytes);
  while (text.size() + 3 + tail.size() <= bytes) text += "{},";
  return text + tail;
}

// One load in this process: its CPU time, or a negative value on failure.
double loadOnce(const std::string& path) {
  const double start = threadSeconds();
  ElvanosafeConfig config;
  const bool ok = config.LoadConfig(path).ok();
  const double spent = threadSeconds() - start;
  return ok ? spent : -1;
}

struct Size {
  std::size_t jobs;
  int coldRuns;  // fresh processes per round
  int warmRuns;  // repeated loads per round
  std::string path;
  std::string text;
  double cold = std::numeric_limits<double>::max();  // seconds per load
  double warm = std::numeric_limits<double>::max();
  double decode = std::numeric_limits<double>::max();  // from memory
  double form = std::numeric_limits<double>::max();    // checks and service form
  std::size_t formBytes = 0;
};

// One load in a fresh process of this program.
double coldLoad(const Size& size) {
  static const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command = "'" + self + "' --once '" + size.path + "'";
  FILE* child = ::popen(command.c_str(), "r");
  if (child == nullptr) return -1;
  double seconds = -1;
  if (std::fscanf(child, "%lf", &seconds) != 1) seconds = -1;
  if (::pclose(child) != 0) return -1;
  return seconds;
}

bool measure(Size& size) {
  for (int r = 0; r < size.coldRuns; ++r) {
    const double spent = coldLoad(size);
    if (spent < 0) return false;
    size.cold = std::min(size.cold, spent);
  }

  double warm = 0;
  double decode = 0;
  double form = 0;
  for (int r = 0; r < size.warmRuns; ++r) {
    const double spent = loadOnce(size.path);
    if (spent < 0) return false;
    warm += spent;

    ElvanosafeConfig config;
    const double t0 = threadSeconds();
    if (!elvano::elvanoconfig::DecodeConfig(size.text, config).ok()) return false;
    const double t1 = threadSeconds();
    const elvano::Result<std::string> built = config.getJSONConfig();
    const double t2 = threadSeconds();
    if (!built.ok()) return false;
    size.formBytes = built.value().size();
    decode += t1 - t0;
    form += t2 - t1;
  }
  size.warm = std::min(size.warm, warm / size.warmRuns);
  size.decode = std::min(size.decode, decode / size.warmRuns);
  size.form = std::min(size.form, form / size.warmRuns);
  return true;
}

// Peak memory of one load in a fresh process of this program.
struct Peak {
  std::string what;
  std::size_t fileBytes = 0;
  std::string outcome;  // "loaded" or the error code
  double peakKiB = -1;
};

bool measurePeak(Peak& peak, const std::string& path) {
  static const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command = "'" + self + "' --peak '" + path + "'";
  FILE* child = ::popen(command.c_str(), "r");
  if (child == nullptr) return false;
  char outcome[64] = {};
  if (std::fscanf(child, "%63s %lf", outcome, &peak.peakKiB) != 2) peak.peakKiB = -1;
  peak.outcome = outcome;
  return ::pclose(child) == 0 && peak.peakKiB > 0;
}

double perJobMicros(double seconds, std::size_t jobs) {
  return seconds / static_cast<double>(jobs) * 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--once") == 0) {
    const double spent = loadOnce(argv[2]);
    if (spent < 0) return 2;
    std::printf("%.9f\n", spent);
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "--peak") == 0) {
    const auto loaded = elvano::elvanoconfig::LoadConfigForRun(argv[2]);
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("%s %ld\n", loaded ? "loaded" : loaded.error().c_str(), usage.ru_maxrss);
    return 0;
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  ::mallopt(M_MMAP_THRESHOLD, 1 << 30);
  ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("elvano-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);

  std::vector<Size> sizes = {{10, 4, 2000, "", ""}, {1000, 4, 20, "", ""}, {100000, 1, 1, "", ""}};
  for (Size& size : sizes) {
    size.text = makeConfig(size.jobs);
    size.path = (dir / ("config-" + std::to_string(size.jobs) + ".json")).string();
    std::ofstream(size.path, std::ios::binary) << size.text;
  }
  constexpr std::size_t kMiB = 1024 * 1024;
  const std::string emptyJobsPath = (dir / "empty-jobs.json").string();
  std::ofstream(emptyJobsPath, std::ios::binary) << makeEmptyJobs(8 * kMiB);
  Peak realistic{"100,000 jobs", sizes[2].text.size(), "", -1};
  Peak emptyJobs{"8 MiB of empty jobs", std::filesystem::file_size(emptyJobsPath), "", -1};

  bool ok = measurePeak(realistic, sizes[2].path) && measurePeak(emptyJobs, emptyJobsPath);
  for (int round = 0; round < rounds && ok; ++round) {
    for (Size& size : sizes) ok = ok && measure(size);
  }
  std::filesystem::remove_all(dir);
  if (!ok) {
    std::fprintf(stderr, "a generated configuration failed to load\n");
    return 2;
  }

  std::printf("configuration load, best of %d rounds, thread CPU time, microseconds per job\n",
              rounds);
  std::printf("%8s %12s %12s %10s %10s %10s %10s\n", "jobs", "file bytes", "form bytes",
              "cold load", "warm load", "decode", "form");
  for (const Size& size : sizes) {
    std::printf("%8zu %12zu %12zu %10.3f %10.3f %10.3f %10.3f\n", size.jobs, size.text.size(),
                size.formBytes, perJobMicros(size.cold, size.jobs),
                perJobMicros(size.warm, size.jobs), perJobMicros(size.decode, size.jobs),
                perJobMicros(size.form, size.jobs));
  }
  const double cold =
      perJobMicros(sizes[2].cold, sizes[2].jobs) / perJobMicros(sizes[1].cold, sizes[1].jobs);
  const double warm =
      perJobMicros(sizes[2].warm, sizes[2].jobs) / perJobMicros(sizes[1].warm, sizes[1].jobs);
  std::printf("per-job cost, 100,000 jobs vs 1,000 jobs: cold %.2f (limit 1.50) %s; warm %.2f\n",
              cold, cold <= 1.5 ? "linear" : "ABOVE LIMIT", warm);

  // Peak memory of one load each, side by side.
  const double realisticRatio = realistic.peakKiB * 1024 / static_cast<double>(realistic.fileBytes);
  const double emptyLimitKiB =
      (4.0 * static_cast<double>(emptyJobs.fileBytes) + 64.0 * kMiB) / 1024;
  const bool realisticOk = realistic.outcome == "loaded" && realisticRatio <= 3.0;
  const bool emptyOk = emptyJobs.peakKiB <= emptyLimitKiB;
  std::printf("peak memory of one load in a fresh process:\n");
  std::printf("%-22s %12s %12s %10s  %-18s %s\n", "file", "file bytes", "peak KiB", "peak/file",
              "outcome", "limit");
  std::printf("%-22s %12zu %12.0f %10.2f  %-18s 3 x file: %s\n", realistic.what.c_str(),
              realistic.fileBytes, realistic.peakKiB, realisticRatio, realistic.outcome.c_str(),
              realisticOk ? "within" : "ABOVE LIMIT");
  std::printf("%-22s %12zu %12.0f %10.2f  %-18s 4 x file + 64 MiB = %.0f KiB: %s\n",
              emptyJobs.what.c_str(), emptyJobs.fileBytes, emptyJobs.peakKiB,
              emptyJobs.peakKiB * 1024 / static_cast<double>(emptyJobs.fileBytes),
              emptyJobs.outcome.c_str(), emptyLimitKiB, emptyOk ? "within" : "ABOVE LIMIT");
  return cold <= 1.5 && realisticOk && emptyOk ? 0 : 1;
}
