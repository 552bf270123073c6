// Reading the configuration file and the work of the run's loading step.

#include <memory>
#include <string>

#include "elvanoconfig/config.h"
#include "platform/fs.h"

namespace elvano::elvanoconfig {
namespace {

// Reads, decodes and checks into `config`; the service form on success.
Result<std::string> loadAndConvert(ElvanosafeConfig& config, const std::string& path) {
  Result<std::string> bytes = platform::ReadWholeFile(path, kMaxConfigBytes);
  if (!bytes) return Fail("READ_FILE_ERROR");
  if (Status decoded = DecodeConfig(bytes.value(), config); !decoded) return Fail(decoded.error());
  return config.getJSONConfig();
}

}  // namespace

Status ElvanosafeConfig::LoadConfig(const std::string& path) {
  Result<std::string> form = loadAndConvert(*this, path);
  if (!form) return Fail(form.error());
  return {};
}

Result<LoadedConfig> LoadConfigForRun(const std::string& path) {
  auto config = std::make_shared<ElvanosafeConfig>();
  Result<std::string> form = loadAndConvert(*config, path);
  if (!form) return Fail(form.error());
  return LoadedConfig{std::move(config), std::move(form).value()};
}

}  // namespace elvano::elvanoconfig
