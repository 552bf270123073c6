#include "sysinfo/system_info.h"

#include <algorithm>

#include "platform/sysinfo_source.h"
#include "sysinfo/collect.h"
#include "utils/truncate.h"

namespace elvano::sysinfo {

void SystemInfo::Clean() {
  Architecture = utils::TruncateToCharacters(Architecture, 15);
  HostId = utils::TruncateToCharacters(HostId, 45);
  Hostname = utils::TruncateToCharacters(Hostname, 64);
  KernelVersion = utils::TruncateToCharacters(KernelVersion, 40);
  Os = utils::TruncateToCharacters(Os, 15);
  Platform = utils::TruncateToCharacters(Platform, 75);
  PlatformFamily = utils::TruncateToCharacters(PlatformFamily, 40);
  PlatformVersion = utils::TruncateToCharacters(PlatformVersion, 40);
  VirtRole = utils::TruncateToCharacters(VirtRole, 15);
  VirtSystem = utils::TruncateToCharacters(VirtSystem, 30);
  Cpus = std::clamp(Cpus, 1, 1024);
  TotalMemory = std::min<std::uint64_t>(TotalMemory, std::uint64_t{1} << 40);
}

Result<SystemInfo> GetSystemInfo() {
  const auto source = platform::MakeHostSource();
  return Collect(*source);
}

}  // namespace elvano::sysinfo
