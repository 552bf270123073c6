/*
 * Splits CSV text into records of string fields in one forward pass. read skips empty lines, reads
 * each record and checks that it has as many fields as the first. readRecord picks the quoted or
 * unquoted reader by each field's first character. All methods share the cursor pos_ and the
 * counter line_, which grows on each line end consumed, including LFs inside quoted fields, so
 * every error names the line where it was found.
 */
#include "sysinfo/csv.h"

namespace elvano::sysinfo {
namespace {

class CsvReader {
 public:
  explicit CsvReader(std::string_view text) : text_(text) {}

  // Lines are counted from 1. record_line is taken before readRecord because a quoted field can
  // move line_ forward. An empty text, or one made only of line ends, gives no records.
  Result<std::vector<CsvRecord>> read() {
    std::vector<CsvRecord> records;
    while (pos_ < text_.size()) {
      if (skipLineEnd()) continue;  // an empty line
      const std::size_t record_line = line_;
      auto record = readRecord();
      if (!record) return record.failure();
      if (!records.empty() && record.value().size() != records.front().size()) {
        return Fail(kCsvError, "record on line " + std::to_string(record_line) + " has " +
                                   std::to_string(record.value().size()) + " fields instead of " +
                                   std::to_string(records.front().size()));
      }
      records.push_back(std::move(record).value());
    }
    return records;
  }

 private:
  // Consumes a line end at the current position: LF, CR LF, or a CR that ends the text.
  bool skipLineEnd() {
    if (text_[pos_] == '\n') {
      pos_ += 1;
    } else if (text_[pos_] == '\r' && (pos_ + 1 == text_.size() || text_[pos_ + 1] == '\n')) {
      // A CR that ends the text is one character and CR LF is two; a CR followed by anything else
      // stays part of a field.
      pos_ += pos_ + 1 == text_.size() ? 1 : 2;
    } else {
      return false;
    }
    ++line_;
    return true;
  }

  Result<CsvRecord> readRecord() {
    CsvRecord record;
    while (true) {
      // pos_ is inside the text here: read checks it, and the comma step below returns before
      // reaching the end.
      auto field = text_[pos_] == '"' ? readQuoted() : readUnquoted();
      if (!field) return field.failure();
      record.push_back(std::move(field).value());
      if (pos_ == text_.size() || skipLineEnd()) return record;
      // The field readers stop only at a comma, a line end or the end of the text.
      ++pos_;
      if (pos_ == text_.size()) {
        // Example: for "b," the cursor reaches the end right after the comma, so the record is "b"
        // and an empty field.
        record.emplace_back();  // a trailing comma: one more empty field
        return record;
      }
    }
  }

  Result<std::string> readUnquoted() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] != ',' && !atLineEnd()) {
      if (text_[pos_] == '"')
        return Fail(kCsvError, "bare quote in an unquoted field on line " + lineText());
      ++pos_;
    }
    return std::string(text_.substr(start, pos_ - start));
  }

  Result<std::string> readQuoted() {
    const std::size_t start_line = line_;
    std::string field;
    ++pos_;  // the opening quote
    while (true) {
      if (pos_ == text_.size()) {
        return Fail(kCsvError,
                    "quoted field opened on line " + std::to_string(start_line) + " is not closed");
      }
      const char c = text_[pos_++];
      if (c == '"') {
        // Two quotes in a row give one literal quote, and a single quote closes the field, so four
        // quotes in a row yield a field holding one quote.
        if (pos_ < text_.size() && text_[pos_] == '"') {
          field += '"';
          ++pos_;
          continue;
        }
        break;
      }
      if (c == '\n') ++line_;
      field += c;
    }
    // For example, "x"y fails here.
    if (pos_ < text_.size() && text_[pos_] != ',' && !atLineEnd()) {
      return Fail(kCsvError, "unexpected text after a closing quote on line " + lineText());
    }
    return field;
  }

  bool atLineEnd() const {
    return text_[pos_] == '\n' ||
           (text_[pos_] == '\r' && (pos_ + 1 == text_.size() || text_[pos_ + 1] == '\n'));
  }

  std::string lineText() const { return std::to_string(line_); }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
};

}  // namespace

Result<std::vector<CsvRecord>> ParseCsv(std::string_view text) { return CsvReader(text).read(); }

}  // namespace elvano::sysinfo
