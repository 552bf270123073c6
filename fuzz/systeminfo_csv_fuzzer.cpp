// libFuzzer target for the reader of `systeminfo /FO CSV` output and the
// system type taken from it. Beyond the sanitizers, it aborts when the reader
// and a second reader written independently from the same rules disagree on
// whether a text is valid or on its records, and when a text the reader
// accepts:
//  - gives a record without fields, or records of different sizes;
//  - does not give the same records once written back with every field
//    quoted (CR LF line ends) or with LF line ends and quotes only where
//    needed;
//  - gives other records, or fails, with one more line end after it;
//  - and the system type disagree: the type is the 14th field of the first
//    record exactly when there is one, and an error otherwise.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sysinfo/csv.h"
#include "sysinfo/rules.h"

namespace {

using elvano::sysinfo::CsvRecord;
using elvano::sysinfo::ParseCsv;

std::string quotedField(const std::string& field) {
  std::string out = "\"";
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// A field left bare when nothing in it needs quotes; never an empty record's
// only field, which would be an empty line.
std::string minimalField(const std::string& field, bool alone) {
  const bool needs_quotes =
      field.find_first_of(",\"\r\n") != std::string::npos || (alone && field.empty());
  return needs_quotes ? quotedField(field) : field;
}

std::string writeRecords(const std::vector<CsvRecord>& records, bool minimal) {
  std::string out;
  for (const CsvRecord& record : records) {
    for (std::size_t i = 0; i < record.size(); ++i) {
      if (i > 0) out += ',';
      out += minimal ? minimalField(record[i], record.size() == 1) : quotedField(record[i]);
    }
    out += minimal ? "\n" : "\r\n";
  }
  return out;
}

// A second reader, written as a state machine from the same rules, to
// compare with: which texts are accepted, and the records they give.
std::optional<std::vector<CsvRecord>> referenceRead(std::string_view text) {
  enum class State { LineStart, FieldStart, Unquoted, Quoted, AfterQuote };
  std::vector<CsvRecord> records;
  CsvRecord record;
  std::string field;
  State state = State::LineStart;
  // The length of the line end at `i`: LF, CR LF, or a CR that ends the text.
  const auto line_end = [&](std::size_t i) -> std::size_t {
    if (text[i] == '\n') return 1;
    if (text[i] != '\r') return 0;
    if (i + 1 == text.size()) return 1;
    return text[i + 1] == '\n' ? 2 : 0;
  };
  const auto end_field = [&] {
    record.push_back(std::move(field));
    field.clear();
  };
  const auto end_record = [&] {
    if (!records.empty() && records.front().size() != record.size()) return false;
    records.push_back(std::move(record));
    record.clear();
    state = State::LineStart;
    return true;
  };
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    const std::size_t end = line_end(i);
    switch (state) {
      case State::LineStart:
        if (end > 0) {
          i += end;  // an empty line
        } else {
          state = State::FieldStart;
        }
        break;
      case State::FieldStart:
        if (c == '"') {
          state = State::Quoted;
          ++i;
        } else {
          state = State::Unquoted;
        }
        break;
      case State::Unquoted:
      case State::AfterQuote:
        if (c == ',') {
          end_field();
          state = State::FieldStart;
          ++i;
        } else if (end > 0) {
          end_field();
          if (!end_record()) return std::nullopt;
          i += end;
        } else if (state == State::AfterQuote && c == '"') {
          field += '"';
          state = State::Quoted;
          ++i;
        } else if (c == '"' || state == State::AfterQuote) {
          return std::nullopt;  // a bare quote, or text after a closing quote
        } else {
          field += c;
          ++i;
        }
        break;
      case State::Quoted:
        if (c == '"') {
          state = State::AfterQuote;
        } else {
          field += c;
        }
        ++i;
        break;
    }
  }
  switch (state) {
    case State::LineStart:
      return records;
    case State::Quoted:
      return std::nullopt;  // not closed
    default:                // the last record has no line end; after a comma, one more empty field
      end_field();
      if (!end_record()) return std::nullopt;
      return records;
  }
}

void requireSameRecords(std::string_view text, const std::vector<CsvRecord>& expected) {
  auto again = ParseCsv(text);
  if (!again.ok() || again.value() != expected) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto records = ParseCsv(text);
  auto system_type = elvano::sysinfo::ArchitectureFromSysteminfo(text);
  const auto expected = referenceRead(text);
  if (records.ok() != expected.has_value()) std::abort();
  if (expected && records.value() != *expected) std::abort();
  if (!records.ok()) {
    if (system_type.ok()) std::abort();
    return 0;
  }

  const std::vector<CsvRecord>& read = records.value();
  for (const CsvRecord& record : read) {
    if (record.empty() || record.size() != read.front().size()) std::abort();
  }
  requireSameRecords(writeRecords(read, /*minimal=*/false), read);
  requireSameRecords(writeRecords(read, /*minimal=*/true), read);
  requireSameRecords(text + "\n", read);

  const bool has_type = !read.empty() && read.front().size() >= 14;
  if (system_type.ok() != has_type) std::abort();
  if (has_type && system_type.value() != read.front()[13]) std::abort();
  return 0;
}
