// A reader of comma-separated values as RFC 4180 writes them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace elvano::sysinfo {

using CsvRecord = std::vector<std::string>;

inline constexpr char kCsvError[] = "CSV_ERROR";

// Fields separated by commas, optionally in double quotes, a quote inside a
// quoted field written twice; records end with CR LF or LF (a quoted field may
// hold either); empty lines are skipped; nothing is trimmed. Every record must
// have as many fields as the first one. Fails on a quote inside an unquoted
// field, text after a closing quote, an unterminated quoted field or a record
// with another number of fields (kCsvError, the detail naming the line).
Result<std::vector<CsvRecord>> ParseCsv(std::string_view text);

}  // namespace elvano::sysinfo
