/*
 * Bounds each field of a SystemInfo to the size the service accepts, and builds the description by
 * running Collect over the host's platform source. Strings are cut to a count of characters, not
 * bytes: per the tests, a UTF-8 sequence counts as one character and each invalid byte counts as
 * one.
 */
#include "sysinfo/system_info.h"

#include <algorithm>

#include "platform/sysinfo_source.h"
#include "sysinfo/collect.h"
#include "utils/trim.h"

namespace elvano::sysinfo {

void SystemInfo::Clean() {
  Architecture = utils::Trim(Architecture, 15);
  HostId = utils::Trim(HostId, 45);
  Hostname = utils::Trim(Hostname, 64);
  KernelVersion = utils::Trim(KernelVersion, 40);
  Os = utils::Trim(Os, 15);
  Platform = utils::Trim(Platform, 75);
  PlatformFamily = utils::Trim(PlatformFamily, 40);
  PlatformVersion = utils::Trim(PlatformVersion, 40);
  VirtRole = utils::Trim(VirtRole, 15);
  VirtSystem = utils::Trim(VirtSystem, 30);
  // Cpus becomes 1 when zero or negative and 1024 when larger; TotalMemory has no lower bound and
  // is capped at 2^40, which is 1099511627776.
  Cpus = std::clamp(Cpus, 1, 1024);
  TotalMemory = std::min<std::uint64_t>(TotalMemory, std::uint64_t{1} << 40);
}

Result<SystemInfo> GetSystemInfo() {
  // The source is held in scope until Collect has returned its result.
  const auto source = platform::MakeHostSource();
  return Collect(*source);
}

}  // namespace elvano::sysinfo
