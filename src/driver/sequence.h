// The registration sequence: the fixed order of steps after the front.
#pragma once

#include <functional>
#include <string>

#include "driver/run_context.h"
#include "platform/https.h"
#include "registration/request_body.h"
#include "sysinfo/system_info.h"

namespace elvano::driver {

// What the sequence reaches outside the local files; the two configuration
// steps run only when a configuration path was given. Each step returns the
// exit code to end with, or -1 to go on.
struct SequenceHooks {
  platform::HttpsSender send = platform::SendHttps;
  registration::SystemInfoProvider system_info = sysinfo::GetSystemInfo;
  std::function<int(RunContext&)> load_config;
  std::function<int(RunContext&, const std::string& login, const std::string& token)> upload_config;
};

// Runs the steps in order and returns the exit code of the first failure, or 0.
int RunSequence(RunContext& run, const SequenceHooks& hooks);

}  // namespace elvano::driver
