// The registration sequence: the fixed order of steps after the front.
#pragma once

#include <chrono>
#include <functional>

#include "common/exit_status.h"
#include "driver/run_context.h"
#include "localconfig/localconfig.h"
#include "platform/elevation.h"
#include "service/request_body.h"
#include "sysinfo/system_info.h"
#include "transport/https.h"

namespace elvano::driver {

// What the sequence reaches outside the local files: the service, the
// description of the machine and the wait for another run. The configuration
// steps, when a configuration path was given, reach the service through the
// same `send`.
struct SequenceHooks {
  transport::HttpsSender send = transport::SendHttps;
  service::SystemInfoProvider system_info = sysinfo::GetSystemInfo;
  // How long the run waits for another run to be done with the data directory.
  std::chrono::milliseconds data_dir_lock_wait = localconfig::kDataDirLockWait;
  // Whether the run may give the data folders to SYSTEM and the Administrators
  // group (on Windows, an elevated process).
  std::function<bool()> has_administrator_rights = platform::HasAdministratorRights;
};

// Runs the steps in order and returns the status of the first failure, or
// Success. A run without the rights the data folders need says so before it
// asks, touches or sends anything (exit 60). From the existing-configuration
// check to its end the run holds the data directory
// (localconfig::LockDataDirectory), so that two runs never mix their files; an
// interactive run asks its questions first, holding nothing while the user
// answers, and looks at the data directory again once it holds it.
ExitStatus RunSequence(RunContext& run, const SequenceHooks& hooks);

}  // namespace elvano::driver
