/*
 * Writes the support trace of one run through the trace module, keeping two pieces of process-wide
 * state: the name of the step under way and a shared Target for the file. StartRunTrace installs a
 * sink that holds lines in memory until OpenRunTrace opens the file and writes them out. TraceStep
 * closes one step and opens the next, and EndRunTrace closes the last step, records the exit and
 * resets both. A file that cannot be opened or take the held lines stops the trace while the run
 * goes on.
 */
#include "driver/run_trace.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "build_config.h"
#include "globals/globals.h"
#include "platform/env.h"
#include "platform/sysinfo_source.h"
#include "platform/trace_file.h"
#include "trace/trace.h"

namespace elvano::driver {
namespace {

// The step under way; "" before the first and after the end.
std::string& currentStep() {
  static std::string step;
  return step;
}

std::string systemName() {
  std::unique_ptr<platform::NativeHostSource> host = platform::MakeHostSource();
#ifdef _WIN32
  const std::optional<platform::WindowsVersion> version = host->RtlVersion();
  if (!version) return "Windows (version unknown)";
  return "Windows " + std::to_string(version->major) + "." + std::to_string(version->minor) + "." +
         std::to_string(version->build) + " (product type " +
         std::to_string(version->product_type) + ")";
#else
  const std::optional<platform::UnameValues> uname = host->Uname();
  if (!uname) return "unknown";
  return uname->sysname + " " + uname->release + " " + uname->machine;
#endif
}

// The trace's file, opened once the places it keeps off are known; the lines
// written before wait in `held`.
struct Target {
  std::string path;
  std::string held;
  std::optional<platform::TraceFile> file;
  bool opened = false;  // OpenRunTrace ran
};

std::shared_ptr<Target>& target() {
  static std::shared_ptr<Target> instance;
  return instance;
}

void endStep(const char* outcome) {
  // No step_end before the first TraceStep, so a run that ends at once writes only its start and
  // exit events.
  if (currentStep().empty()) return;
  trace::Event("step_end").Str("outcome", outcome);
}

}  // namespace

void StartRunTrace() {
  const std::optional<std::string> path = platform::GetEnv("ELVANO_TRACE");
  if (!path || path->empty()) return;
  // Shared, as the sink is copied; each line is one write.
  auto file = std::make_shared<Target>();
  file->path = *path;
  target() = file;
  // The sink writes straight to the file once it exists. After a failed open it refuses lines, and
  // before OpenRunTrace it only appends them to held.
  trace::Start([file](std::string_view line) {
    if (file->file) return file->file->Append(line);
    if (file->opened) return false;
    file->held += line;
    return true;
  });
  currentStep().clear();
  trace::Event("start").Str("version", build::kVersion).Str("system", systemName());
}

void OpenRunTrace(const std::string& config_path, const std::string& data_dir) {
  const std::shared_ptr<Target> file = target();
  // Returns when no trace was started, when the open was already tried, or when the trace has
  // stopped, so a second call does nothing.
  if (!file || file->opened || !trace::On()) return;
  file->opened = true;
  Result<platform::TraceFile> opened =
      platform::TraceFile::Open(file->path, {.files = {config_path}, .folders = {data_dir}});
  if (opened) file->file.emplace(std::move(opened).value());
  // A failed open and a failed write of the held lines both stop the trace; held is cleared either
  // way, as nothing reads it afterwards.
  if (!file->file || !file->file->Append(file->held)) trace::Stop();
  file->held.clear();
}

void TraceStep(const char* step) {
  // The same step twice in a row writes neither an end nor a new start.
  if (currentStep() == step) return;
  endStep("done");
  currentStep() = step;
  trace::SetStep(step);
  trace::Event("step_start");
}

void EndRunTrace(ExitStatus status) {
  // Opens the file for a run that ended before any configuration was known, with no configuration
  // path to refuse; it does nothing if the open was already tried.
  OpenRunTrace("", globals::GetDataDir());
  const std::string step = currentStep();
  endStep(status == ExitStatus::Success ? "ok" : "failed");
  trace::Event("exit")
      .Str("status", ExitStatusName(status, step.c_str()))
      .Int("code", ExitCode(status));
  currentStep().clear();
  trace::Stop();
  // Resetting the target lets a later StartRunTrace in the same process begin with a fresh Target.
  target().reset();
}

}  // namespace elvano::driver
