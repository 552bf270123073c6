// Reading the configuration file and the work of the run's loading step.
//
// Memory: the file's bytes are decoded in place and released before the form
// is made, so the loading holds at most the file and the record, then the
// record and the form. Both are kept within LoadMemoryBudget.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "elvanoconfig/config.h"
#include "platform/fs.h"
#include "trace/trace.h"

namespace elvano::elvanoconfig {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;
// What the program holds besides the configuration: its code, its libraries'
// data (the TLS library's among them, for the requests that follow), and what
// the allocator keeps.
constexpr std::size_t kProgramShare = 16 * kMiB;

// Reads, decodes and checks into `config`; the service form on success.
Result<std::string> loadAndConvert(ElvanosafeConfig& config, const std::string& path) {
  Result<std::string> bytes = platform::ReadWholeFile(path, kMaxConfigBytes);
  {
    trace::Event event("file_operation");
    event.Str("operation", "read_file").Str("path", path).Str("result", bytes ? "ok" : "failed");
    if (bytes) event.Int("bytes", static_cast<std::int64_t>(bytes.value().size()));
    if (!bytes) event.Str("error", bytes.detail());
  }
  if (!bytes) return Fail("READ_FILE_ERROR", bytes.detail());
  const std::size_t budget = LoadMemoryBudget(bytes.value().size());
  // While decoding, the file's bytes are held whole, in a block that may be
  // larger than they are (sized from what the file reported before it was
  // read: a file cut short meanwhile leaves no room to decode anything).
  const std::size_t fileHeld = bytes.value().capacity() + 1;
  const std::size_t room = fileHeld < budget ? budget - fileHeld : 0;
  DecodedMemory record;
  if (Status decoded = DecodeConfigInPlace(std::move(bytes).value(), config, room, record);
      !decoded) {
    return decoded.failure();
  }
  return BuildServiceForm(config, budget - record.held);
}

}  // namespace

std::size_t LoadMemoryBudget(std::size_t fileBytes) {
  return 4 * fileBytes + 64 * kMiB - kProgramShare;
}

Status ElvanosafeConfig::LoadConfig(const std::string& path) {
  Result<std::string> form = loadAndConvert(*this, path);
  if (!form) return form.failure();
  return {};
}

Result<LoadedConfig> LoadConfigForRun(const std::string& path) {
  auto config = std::make_shared<ElvanosafeConfig>();
  Result<std::string> form = loadAndConvert(*config, path);
  if (!form) return form.failure();
  return LoadedConfig{std::move(config), std::move(form).value()};
}

}  // namespace elvano::elvanoconfig
