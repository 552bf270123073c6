// The collection of the machine's description from a source of raw values:
// one procedure per kind of system, both built and tested everywhere.
#pragma once

#include "common/result.h"
#include "platform/sysinfo_source.h"
#include "sysinfo/system_info.h"

namespace elvano::sysinfo {

// Windows: memory, host name, processors, then the host information (host
// name again, product name and version, MachineGuid), then the system type
// from `systeminfo`. The first failure that matters ends the collection.
Result<SystemInfo> Collect(platform::WindowsHostSource& source);

// Linux: the same steps from uname, os-release, machine-id and the kernel's
// counters; `Os` is "linux".
Result<SystemInfo> Collect(platform::PosixHostSource& source);

}  // namespace elvano::sysinfo
