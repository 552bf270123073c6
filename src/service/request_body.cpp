/*
 * Builds the registration request body in four steps. It calls the provider once and applies Clean
 * to its result. It then replaces an empty Type with the default in the caller's Registration.
 * Last, it writes the machine description as a nested object and wraps it together with the target
 * flag.
 */
#include "service/request_body.h"

#include <utility>

#include "json/writer.h"

namespace elvano::service {

Result<std::string> getRequestBody(registration::Registration& registration,
                                   const SystemInfoProvider& provider) {
  Result<sysinfo::SystemInfo> collected = provider();
  // The provider's own detail is dropped, so every collection failure gives the same code; the
  // test's "systeminfo exited 1" becomes "SYSTEM_INFO_ERROR".
  if (!collected) return Fail("SYSTEM_INFO_ERROR");
  sysinfo::SystemInfo info = std::move(collected).value();
  info.Clean();

  // Written into the caller's object, not a copy, so the stored registration keeps the type that
  // was sent.
  if (registration.Type.empty()) registration.Type = elvano::registration::kDefaultType;

  // Written in the byte order of the member names ("hostId" < "hostType" < "hostname").
  const std::string system_info = json::ObjectWriter()
                                      .String("architecture", info.Architecture)
                                      .Bool("backupAppliance", registration.BackupAppliance)
                                      .Int("cpus", info.Cpus)
                                      .String("hostId", info.HostId)
                                      .String("hostType", registration.Type)
                                      .String("hostname", info.Hostname)
                                      .String("kernelVersion", info.KernelVersion)
                                      .String("os", info.Os)
                                      .String("platform", info.Platform)
                                      .String("platformFamily", info.PlatformFamily)
                                      .String("platformVersion", info.PlatformVersion)
                                      .Uint("totalMemory", info.TotalMemory)
                                      .String("virtRole", info.VirtRole)
                                      .String("virtSystem", info.VirtSystem)
                                      .Finish();
  // Raw places the finished nested object as it is, without quoting it as a string; "systemInfo"
  // sorts before "target", so the top level keeps byte order too.
  return json::ObjectWriter()
      .Raw("systemInfo", system_info)
      .Bool("target", registration.Target)
      .Finish();
}

}  // namespace elvano::service
