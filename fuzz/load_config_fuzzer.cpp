// libFuzzer target for configuration loading: the decoding of the file's bytes
// and the checks and conversion that follow (everything LoadConfig does after
// reading the file). Beyond the sanitizers, it aborts when:
//  - a decoded text is not valid UTF-8;
//  - the conversion gives different bytes on a second run;
//  - the service form is not valid, UTF-8 clean JSON.

#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "elvanoconfig/config.h"
#include "utils/utf8.h"

namespace {

using elvano::elvanoconfig::ElvanosafeConfig;

void requireValidUtf8(const std::string& text) {
  if (elvano::utils::ToValidUtf8(text) != text) std::abort();
}

void requireDecodedTextsValid(const ElvanosafeConfig& config) {
  for (const std::string* text :
       {&config.Period, &config.PeriodicReport, &config.EmailAddress, &config.IncrementalSave}) {
    requireValidUtf8(*text);
  }
  for (const auto& job : config.Jobs) {
    for (const std::string* text : {&job.LocalDir, &job.ServerDir, &job.ServerUser, &job.ServerHost,
                                    &job.BeforeCmd, &job.AfterCmd, &job.Type}) {
      requireValidUtf8(*text);
    }
    for (const std::string& entry : job.ExcludeRegexp) requireValidUtf8(entry);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ElvanosafeConfig config;
  if (!elvano::elvanoconfig::DecodeConfig(text, config).ok()) return 0;
  requireDecodedTextsValid(config);

  const elvano::Result<std::string> form = config.getJSONConfig();
  if (!form.ok()) return 0;
  const elvano::Result<std::string> again = config.getJSONConfig();
  if (!again.ok() || again.value() != form.value()) std::abort();

  rapidjson::Reader reader;
  rapidjson::StringStream stream(form.value().c_str());
  rapidjson::BaseReaderHandler<> ignore;
  if (reader.Parse<rapidjson::kParseValidateEncodingFlag>(stream, ignore).IsError()) std::abort();
  if (form.value().find('\0') != std::string::npos) std::abort();
  return 0;
}
