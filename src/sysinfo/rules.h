// The rules that turn raw values of the machine into the description sent to
// the service. Pure functions: the values are fetched elsewhere.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace elvano::sysinfo {

// The code of every failure to describe the machine; the detail says what
// failed.
inline constexpr char kSystemInfoError[] = "SYSTEM_INFO_ERROR";

// --- Windows ---

// The system type of the machine: the 14th field of the first record of the
// output of `systeminfo /NH /FO CSV`, as its bytes come.
Result<std::string> ArchitectureFromSysteminfo(std::string_view output);

// Whether the product name needs the current build number to be named right.
bool NamesWindows10(std::string_view product_name);

// The product name as it is sent: "Windows 10" becomes "Windows 11" (first
// occurrence) from build 22000 on, "Microsoft " is put in front unless the
// name begins with "Microsoft", and the service pack text follows after a
// space. A build number that is not a decimal number changes nothing.
std::string ComposeProductName(std::string product_name,
                               const std::optional<std::string>& current_build_number,
                               const std::optional<std::string>& csd_version);

// "Standalone Workstation", "Server (Domain Controller)", "Server" or "".
std::string FamilyName(std::uint8_t product_type);

// "10.0.19045 Build 19045".
std::string VersionText(std::uint32_t major, std::uint32_t minor, std::uint32_t build);

// The host identifier from MachineGuid: exactly 36 characters, in lower case.
Result<std::string> HostIdFromMachineGuid(std::string_view machine_guid);

// --- Linux ---

// The host identifier from the content of a machine-id file: 32 hex digits
// (a trailing line end allowed), written 8-4-4-4-12 in lower case.
std::optional<std::string> HostIdFromMachineId(std::string_view content);

// The host identifier from the firmware's product UUID: 32 hex digits written
// 8-4-4-4-12 (a trailing line end allowed), in lower case.
std::optional<std::string> HostIdFromProductUuid(std::string_view content);

// The files that may identify a Linux machine, each nothing when unreadable.
struct HostIdFiles {
  std::optional<std::string> machine_id;       // /etc/machine-id
  std::optional<std::string> dbus_machine_id;  // /var/lib/dbus/machine-id
  std::optional<std::string> product_uuid;     // /sys/class/dmi/id/product_uuid
};

// The host identifier from the first of those files, in that order, that is
// well formed; a system without a machine id (a container, a minimal system)
// still has its firmware's UUID. Nothing when none is.
std::optional<std::string> HostIdFromFiles(const HostIdFiles& files);

// The variables of an os-release file (KEY=value lines, values optionally in
// shell quotes); comments and malformed lines are skipped, a later line wins.
std::map<std::string, std::string> ParseOsRelease(std::string_view content);

// --- Both ---

// `text` without its leading and trailing double-quote characters.
std::string StripQuotes(std::string_view text);

}  // namespace elvano::sysinfo
