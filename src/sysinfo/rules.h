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

// --- Windows ---

// The system type of the machine: the 14th field of the first record of the
// output of `systeminfo /NH /FO CSV`, as its bytes come.
Result<std::string> architectureFromSysteminfo(std::string_view output);

// Whether the product name needs the current build number to be named right.
bool namesWindows10(std::string_view product_name);

// The product name as it is sent: "Windows 10" becomes "Windows 11" (first
// occurrence) from build 22000 on, "Microsoft " is put in front unless the
// name begins with "Microsoft", and the service pack text follows after a
// space. A build number that is not a decimal number changes nothing.
std::string composeProductName(std::string product_name,
                               const std::optional<std::string>& current_build_number,
                               const std::optional<std::string>& csd_version);

// "Standalone Workstation", "Server (Domain Controller)", "Server" or "".
std::string familyName(std::uint8_t product_type);

// "10.0.19045 Build 19045".
std::string versionText(std::uint32_t major, std::uint32_t minor, std::uint32_t build);

// The host identifier from MachineGuid: exactly 36 characters, in lower case.
Result<std::string> hostIdFromMachineGuid(std::string_view machine_guid);

// --- Linux ---

// The host identifier from the content of a machine-id file: 32 hex digits
// (a trailing line end allowed), written 8-4-4-4-12 in lower case.
std::optional<std::string> hostIdFromMachineId(std::string_view content);

// The variables of an os-release file (KEY=value lines, values optionally in
// shell quotes); comments and malformed lines are skipped, a later line wins.
std::map<std::string, std::string> parseOsRelease(std::string_view content);

// --- Both ---

// `text` without its leading and trailing double-quote characters.
std::string stripQuotes(std::string_view text);

}  // namespace elvano::sysinfo
