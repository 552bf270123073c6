// The description of the machine sent with the registration.
#pragma once

#include <cstdint>
#include <string>

#include "common/result.h"

namespace elvano::sysinfo {

struct SystemInfo {
  std::string Architecture;
  std::int32_t Cpus = 0;
  std::string HostId;
  std::string Hostname;
  std::string KernelVersion;
  std::string Os;
  std::string Platform;
  std::string PlatformFamily;
  std::string PlatformVersion;
  std::uint64_t TotalMemory = 0;
  std::string VirtRole;
  std::string VirtSystem;

  // Applies the size bounds the service accepts, in place.
  void Clean();
};

// Collects the description of this machine. Fails with kSystemInfoError
// (sysinfo/rules.h), the detail for diagnostics only.
Result<SystemInfo> GetSystemInfo();

}  // namespace elvano::sysinfo
