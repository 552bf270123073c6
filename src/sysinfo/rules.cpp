/*
 * Turns raw strings read from the machine into the values rules.h describes: a system type from
 * systeminfo CSV output, a Windows product name, family and version text, host identifiers in
 * lower-case 8-4-4-4-12 form, and os-release variables. The functions share no state.
 * ArchitectureFromSysteminfo relies on ParseCsv. HostIdFromFiles tries both machine-id contents
 * before the product UUID.
 */
#include "sysinfo/rules.h"

#include <algorithm>
#include <cctype>

#include "sysinfo/csv.h"
#include "utils/utf8.h"

namespace elvano::sysinfo {
namespace {

// This is a zero-based index: the 14th field of a systeminfo record.
constexpr std::size_t kSystemTypeField = 13;

bool isDecimal(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A decimal number (of any length) not below 22000.
bool isWindows11Build(std::string_view text) {
  if (!isDecimal(text)) return false;
  // Leading zeros are dropped so that length decides the magnitude: "0022631" becomes "22631". An
  // all-zero text becomes empty, because find_first_not_of gives npos and std::min caps it at the
  // size.
  text.remove_prefix(std::min(text.find_first_not_of('0'), text.size()));
  // With equal digit counts, string order is numeric order. No conversion is needed, so numbers
  // longer than any integer type still work.
  return text.size() > 5 || (text.size() == 5 && text >= "22000");
}

char lowerAscii(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

}  // namespace

Result<std::string> ArchitectureFromSysteminfo(std::string_view output) {
  auto records = ParseCsv(output);
  if (!records)
    return Fail(kSystemInfoError, "systeminfo output is not valid CSV: " + records.detail());
  // Only a text of empty lines parses to zero records, and this case gets its own fixed detail.
  if (records.value().empty())
    return Fail(kSystemInfoError, "Failed to parse the output of systeminfo as a CSV");
  CsvRecord& first = records.value().front();
  if (first.size() <= kSystemTypeField) {
    return Fail(kSystemInfoError, "systeminfo output has " + std::to_string(first.size()) +
                                      " fields, the system type is the 14th");
  }
  return std::move(first[kSystemTypeField]);
}

bool NamesWindows10(std::string_view product_name) {
  return product_name.find("Windows 10") != std::string_view::npos;
}

std::string ComposeProductName(std::string product_name,
                               const std::optional<std::string>& current_build_number,
                               const std::optional<std::string>& csd_version) {
  constexpr std::string_view kWindows10 = "Windows 10";
  if (const std::size_t at = product_name.find(kWindows10);
      at != std::string::npos && current_build_number && isWindows11Build(*current_build_number)) {
    product_name.replace(at, kWindows10.size(), "Windows 11");
  }
  // The check is case-sensitive and needs no space: "MicrosoftWindows" stays as it is, while
  // "microsoft Windows" gets the prefix.
  if (!product_name.starts_with("Microsoft")) product_name.insert(0, "Microsoft ");
  // A service-pack text that is present but empty still adds the separating space.
  if (csd_version) product_name += " " + *csd_version;
  return product_name;
}

std::string FamilyName(std::uint8_t product_type) {
  switch (product_type) {
    case 1:
      return "Standalone Workstation";
    case 2:
      return "Server (Domain Controller)";
    case 3:
      return "Server";
    default:
      return "";
  }
}

std::string VersionText(std::uint32_t major, std::uint32_t minor, std::uint32_t build) {
  const std::string b = std::to_string(build);
  return std::to_string(major) + "." + std::to_string(minor) + "." + b + " Build " + b;
}

Result<std::string> HostIdFromMachineGuid(std::string_view machine_guid) {
  // The length is counted in characters as utils::CountChars reports them, not in bytes.
  if (const std::size_t length = utils::CountChars(machine_guid); length != 36) {
    return Fail(kSystemInfoError,
                "MachineGuid has " + std::to_string(length) + " characters instead of 36");
  }
  std::string id(machine_guid);
  // Each byte is lowered separately. The dash positions and hex digits are not checked here.
  std::transform(id.begin(), id.end(), id.begin(), lowerAscii);
  return id;
}

std::optional<std::string> HostIdFromMachineId(std::string_view content) {
  // Any number of trailing CR and LF characters are removed, but no other whitespace, so a leading
  // space fails the length check.
  while (!content.empty() && (content.back() == '\n' || content.back() == '\r')) {
    content.remove_suffix(1);
  }
  if (content.size() != 32 || !std::all_of(content.begin(), content.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) != 0;
      })) {
    return std::nullopt;
  }
  std::string id;
  for (std::size_t i = 0; i < content.size(); ++i) {
    // Dashes go before indices 8, 12, 16 and 20, splitting the 32 digits 8-4-4-4-12.
    if (i == 8 || i == 12 || i == 16 || i == 20) id += '-';
    id += lowerAscii(content[i]);
  }
  return id;
}

std::optional<std::string> HostIdFromProductUuid(std::string_view content) {
  while (!content.empty() && (content.back() == '\n' || content.back() == '\r')) {
    content.remove_suffix(1);
  }
  if (content.size() != 36) return std::nullopt;
  std::string id;
  for (std::size_t i = 0; i < content.size(); ++i) {
    // Positions 8, 13, 18 and 23 must be dashes and every other position a hex digit, so a
    // 32-digit UUID without dashes is rejected.
    const bool dash_here = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = content[i];
    if (dash_here ? c != '-' : std::isxdigit(static_cast<unsigned char>(c)) == 0) {
      return std::nullopt;
    }
    id += lowerAscii(c);
  }
  return id;
}

std::optional<std::string> HostIdFromFiles(const HostIdFiles& files) {
  // A machine-id content that is present but malformed does not end the search; the next source is
  // tried.
  for (const auto* machine_id : {&files.machine_id, &files.dbus_machine_id}) {
    if (*machine_id) {
      if (auto id = HostIdFromMachineId(**machine_id)) return id;
    }
  }
  // The product UUID is the last source, so its result is the answer, including nothing.
  if (files.product_uuid) return HostIdFromProductUuid(*files.product_uuid);
  return std::nullopt;
}

std::map<std::string, std::string> ParseOsRelease(std::string_view content) {
  std::map<std::string, std::string> variables;
  while (!content.empty()) {
    const std::size_t newline = content.find('\n');
    std::string_view line = content.substr(0, newline);
    content.remove_prefix(newline == std::string_view::npos ? content.size() : newline + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    const std::size_t equals = line.find('=');
    // Skipped: empty lines, lines beginning with #, lines without = and lines with an empty key
    // such as "=novalue".
    if (line.empty() || line.front() == '#' || equals == 0 || equals == std::string_view::npos) {
      continue;
    }
    const std::string_view key = line.substr(0, equals);
    std::string_view raw = line.substr(equals + 1);
    std::string value;
    bool closed = true;
    if (!raw.empty() && raw.front() == '\'') {
      // Single quotes are taken literally up to the next quote, with no escapes. Text after a
      // closing quote, single or double, is ignored.
      const std::size_t end = raw.find('\'', 1);
      closed = end != std::string_view::npos;
      if (closed) value = raw.substr(1, end - 1);
    } else if (!raw.empty() && raw.front() == '"') {
      closed = false;
      for (std::size_t i = 1; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '"') {
          closed = true;
          break;
        }
        // Inside double quotes a backslash escapes only these four characters.
        if (c == '\\' && i + 1 < raw.size() &&
            std::string_view("\"\\$`").find(raw[i + 1]) != std::string_view::npos) {
          value += raw[++i];
        } else {
          value += c;
        }
      }
    } else {
      value = raw;
    }
    // An unclosed quote drops the whole line. operator[] lets a later line replace an earlier
    // value for the same key.
    if (closed) variables[std::string(key)] = std::move(value);
  }
  return variables;
}

std::string StripQuotes(std::string_view text) {
  const std::size_t begin = text.find_first_not_of('"');
  // A text made only of quotes gives npos and an empty result. Otherwise the quote runs at both
  // ends go and any inner quotes stay.
  if (begin == std::string_view::npos) return "";
  return std::string(text.substr(begin, text.find_last_not_of('"') - begin + 1));
}

}  // namespace elvano::sysinfo
