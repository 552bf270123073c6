/*
 * Fills a SystemInfo from a host source, with one procedure for Windows and one for POSIX systems.
 * Each reads memory, host name and processor count, then reads the host name again, and that
 * second read must succeed. Then come the platform names and versions and the host id, after which
 * quoted fields are stripped. The architecture comes last, from the systeminfo program on Windows
 * and from uname elsewhere. A failing required read returns kSystemInfoError with a detail and
 * drops the partly filled record, while unreadable memory becomes 0 and an unreadable first host
 * name becomes empty.
 */
#include "sysinfo/collect.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "sysinfo/rules.h"

namespace elvano::sysinfo {
namespace {

// Counts arrive unsigned but Cpus is signed, so 0xFFFFFFFF is clamped to 2147483647 instead of
// turning negative.
std::int32_t toCpus(std::uint32_t count) {
  return static_cast<std::int32_t>(
      std::min<std::uint32_t>(count, std::numeric_limits<std::int32_t>::max()));
}

void stripQuotedFields(SystemInfo& info) {
  // Hostname and Architecture are not in the list; both procedures set Architecture only after
  // this call.
  for (std::string* field : {&info.Platform, &info.PlatformFamily, &info.PlatformVersion,
                             &info.KernelVersion, &info.VirtSystem, &info.VirtRole, &info.HostId}) {
    *field = StripQuotes(*field);
  }
}

constexpr const char* kCurrentVersionKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// Product name, family and version; fails when the version or the product
// name cannot be read.
Status readPlatform(platform::WindowsHostSource& source, SystemInfo& info) {
  const auto version = source.RtlVersion();
  if (!version) return Fail(kSystemInfoError, "RtlGetVersion failed");
  auto product = source.RegistryString(kCurrentVersionKey, "ProductName");
  if (!product) return Fail(kSystemInfoError, product.detail());

  std::optional<std::string> build;
  // The build number is read only for a product name that names Windows 10; a missing value just
  // leaves it unset.
  if (NamesWindows10(product.value())) {
    if (auto read = source.RegistryString(kCurrentVersionKey, "CurrentBuildNumber")) {
      build = std::move(read).value();
    }
  }
  std::optional<std::string> csd;
  // Read for every product; an absent value is not a failure.
  if (auto read = source.RegistryString(kCurrentVersionKey, "CSDVersion")) {
    csd = std::move(read).value();
  }
  // Build number and CSD version shape the composed name; in the tests, build 22631 turns "Windows
  // 10 Pro" into "Microsoft Windows 11 Pro".
  info.Platform = ComposeProductName(std::move(product).value(), build, csd);
  info.PlatformFamily = FamilyName(version->product_type);
  info.PlatformVersion = VersionText(version->major, version->minor, version->build);
  return {};
}

}  // namespace

Result<SystemInfo> Collect(platform::WindowsHostSource& source) {
  SystemInfo info;
  info.TotalMemory = source.TotalPhysicalMemory().value_or(0);
  info.Hostname = source.PhysicalDnsHostname().value_or("");
  const auto affinity = source.AffinityProcessorCount();
  // The affinity count is preferred, and the system count is asked for only when affinity is
  // unknown.
  info.Cpus = toCpus(affinity ? *affinity : source.SystemProcessorCount());
  info.Os = "windows";

  // Host information: fails as a whole when any of its parts fails.
  if (!source.PhysicalDnsHostname()) return Fail(kSystemInfoError, "reading the host name failed");
  if (Status platform = readPlatform(source, info); !platform) return platform.failure();
  // The kernel of Windows carries the version of the system itself; the
  // virtualization values are not known on Windows and stay empty.
  info.KernelVersion = info.PlatformVersion;
  const auto guid = source.MachineGuid();
  if (!guid) return Fail(kSystemInfoError, guid.detail());
  auto host_id = HostIdFromMachineGuid(guid.value());
  if (!host_id) return host_id.failure();
  info.HostId = std::move(host_id).value();

  stripQuotedFields(info);

  // /NH drops the header row and /FO CSV asks for comma-separated output, leaving records only.
  const auto run = source.Run("systeminfo", {"/NH", "/FO", "CSV"});
  if (!run) return Fail(kSystemInfoError, "systeminfo could not be run: " + run.detail());
  // A run that started but exited with a non-zero status fails even when it printed a good record.
  if (run.value().exit_code != 0) {
    return Fail(kSystemInfoError,
                "systeminfo ended with status " + std::to_string(run.value().exit_code));
  }
  auto architecture = ArchitectureFromSysteminfo(run.value().out);
  if (!architecture) return architecture.failure();
  info.Architecture = std::move(architecture).value();
  return info;
}

Result<SystemInfo> Collect(platform::PosixHostSource& source) {
  SystemInfo info;
  info.TotalMemory = source.TotalPhysicalMemory().value_or(0);
  info.Hostname = source.Hostname().value_or("");
  info.Cpus = toCpus(source.ProcessorCount());
  info.Os = "linux";

  // The same two-read rule as on Windows: the stored name may be empty, but this read must
  // succeed.
  if (!source.Hostname()) return Fail(kSystemInfoError, "reading the host name failed");
  const auto uname = source.Uname();
  if (!uname) return Fail(kSystemInfoError, "uname failed");

  // os-release names the distribution; without one the system is plain "Linux".
  auto os_release = source.ReadTextFile("/etc/os-release");
  // The file under /usr/lib is read only when /etc/os-release is missing.
  if (!os_release) os_release = source.ReadTextFile("/usr/lib/os-release");
  // With neither file the text is empty, every lookup below gives "", and the names fall back to
  // "Linux" and "linux".
  auto variables = ParseOsRelease(os_release.value_or(""));
  const auto get = [&](const char* key) {
    const auto found = variables.find(key);
    return found == variables.end() ? std::string() : found->second;
  };
  info.Platform = !get("PRETTY_NAME").empty() ? get("PRETTY_NAME")
                  : !get("NAME").empty()      ? get("NAME")
                                              : "Linux";
  // The family is the distribution this one derives from, else itself.
  const std::string like = get("ID_LIKE");
  // Takes only the first word of ID_LIKE, so "rhel fedora" gives "rhel"; a single word has no
  // space, find gives npos and substr keeps it whole.
  info.PlatformFamily = !like.empty()        ? like.substr(0, like.find(' '))
                        : !get("ID").empty() ? get("ID")
                                             : "linux";
  info.PlatformVersion = get("VERSION_ID");
  info.KernelVersion = uname->release;

  // Tried in this order; the tests show an unusable machine-id falling through to the next file.
  auto host_id = HostIdFromFiles({source.ReadTextFile("/etc/machine-id"),
                                  source.ReadTextFile("/var/lib/dbus/machine-id"),
                                  source.ReadTextFile("/sys/class/dmi/id/product_uuid")});
  if (!host_id)
    return Fail(kSystemInfoError, "no readable, well-formed machine-id or product UUID");
  info.HostId = std::move(*host_id);

  stripQuotedFields(info);
  // Set after stripping, so the uname machine name is taken as it is.
  info.Architecture = uname->machine;
  return info;
}

}  // namespace elvano::sysinfo
