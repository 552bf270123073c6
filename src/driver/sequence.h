// The registration sequence: the fixed order of steps after the front.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "driver/run_context.h"
#include "localconfig/localconfig.h"
#include "registration/request_body.h"
#include "sysinfo/system_info.h"
#include "transport/https.h"

namespace elvano::driver {

// What the sequence reaches outside the local files; the two configuration
// steps run only when a configuration path was given. Each step returns the
// exit code to end with, or -1 to go on.
struct SequenceHooks {
  transport::HttpsSender send = transport::SendHttps;
  registration::SystemInfoProvider system_info = sysinfo::GetSystemInfo;
  std::function<int(RunContext&)> load_config;
  std::function<int(RunContext&, const std::string& login, const std::string& token)> upload_config;
  // How long the run waits for another run to be done with the data directory.
  std::chrono::milliseconds data_dir_lock_wait = localconfig::kDataDirLockWait;
};

// Runs the steps in order and returns the exit code of the first failure, or 0.
// From the existing-configuration check to its end the run holds the data
// directory (localconfig::LockDataDirectory), so that two runs never mix their
// files; an interactive run asks its questions first, holding nothing while
// the user answers, and looks at the data directory again once it holds it.
int RunSequence(RunContext& run, const SequenceHooks& hooks);

}  // namespace elvano::driver
