// The body of the registration request: the run request's flags and the
// bounded description of this machine.
#pragma once

#include <functional>
#include <string>

#include "common/result.h"
#include "registration/registration.h"
#include "sysinfo/system_info.h"

namespace elvano::service {

// Where the description of the machine comes from; tests pass a fake.
using SystemInfoProvider = std::function<Result<sysinfo::SystemInfo>()>;

// {"systemInfo":{14 members},"target":bool}, members in the byte order of their
// names. Collects the description through `provider` and bounds it (Clean);
// a collection failure gives "SYSTEM_INFO_ERROR". An empty Type is set to
// "workstation" in `registration` before it is sent.
Result<std::string> getRequestBody(registration::Registration& registration,
                                   const SystemInfoProvider& provider);

}  // namespace elvano::service
