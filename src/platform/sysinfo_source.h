// Raw values that describe this machine, fetched one at a time so that the
// caller decides the order and what a failure means. No rules are applied
// here: the description itself is built from these values elsewhere.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/process.h"

namespace elvano::platform {

// The code of a registry read's failure (Windows).
inline constexpr char kRegistryError[] = "REGISTRY_ERROR";

// What RtlGetVersion reports: the true version whatever compatibility
// settings apply to the process.
struct WindowsVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t build = 0;
  std::uint8_t product_type = 0;  // 1 workstation, 2 domain controller, 3 server
};

class WindowsHostSource {
 public:
  virtual ~WindowsHostSource() = default;

  // GlobalMemoryStatusEx's ullTotalPhys.
  virtual std::optional<std::uint64_t> TotalPhysicalMemory() = 0;
  // HostName(): GetComputerNameExW(ComputerNamePhysicalDnsHostname), in UTF-8.
  virtual std::optional<std::string> PhysicalDnsHostname() = 0;
  // Bits set in the process's affinity mask; nothing when the call fails or
  // the mask is empty.
  virtual std::optional<std::uint32_t> AffinityProcessorCount() = 0;
  // The processor count GetSystemInfo reports.
  virtual std::uint32_t SystemProcessorCount() = 0;
  virtual std::optional<WindowsVersion> RtlVersion() = 0;
  // A string value under HKEY_LOCAL_MACHINE, read from the 64-bit view, in
  // UTF-8; the text ends at its first NUL. Fails with kRegistryError, the
  // detail saying what was read and the system's reason.
  virtual Result<std::string> RegistryString(const std::string& key, const std::string& value) = 0;
  // SOFTWARE\Microsoft\Cryptography\MachineGuid read into a buffer of 74
  // bytes (36 UTF-16 characters and the NUL); a longer value fails.
  virtual Result<std::string> MachineGuid() = 0;
  // RunProgram.
  virtual Result<ProcessOutput> Run(const std::string& name,
                                    const std::vector<std::string>& args) = 0;
};

struct UnameValues {
  std::string sysname;  // "Linux"
  std::string release;  // "6.1.0-18-amd64"
  std::string version;  // "#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 (2024-02-01)"
  std::string machine;  // "x86_64"
};

class PosixHostSource {
 public:
  virtual ~PosixHostSource() = default;

  // sysinfo's total RAM, else the page count times the page size.
  virtual std::optional<std::uint64_t> TotalPhysicalMemory() = 0;
  // HostName(): gethostname.
  virtual std::optional<std::string> Hostname() = 0;
  // Processors in the affinity mask, else the online processors.
  virtual std::uint32_t ProcessorCount() = 0;
  virtual std::optional<UnameValues> Uname() = 0;
  // The whole content of a file; nothing when it cannot be read.
  virtual std::optional<std::string> ReadTextFile(const std::string& path) = 0;
};

#ifdef _WIN32
using NativeHostSource = WindowsHostSource;
#else
using NativeHostSource = PosixHostSource;
#endif

// The source of the machine the program runs on.
std::unique_ptr<NativeHostSource> MakeHostSource();

}  // namespace elvano::platform
