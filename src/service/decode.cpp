#include "service/decode.h"

#include <rapidjson/encodings.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cstddef>

#include "json/key_fold.h"
#include "json/reader_input.h"
#include "service/error_codes.h"
#include "utils/utf8.h"

namespace elvano::service {
namespace {

// SAX handler: tracks the nesting depth and the field that the last top-level
// key selected; returning false stops the reader with a failure.
class FieldHandler {
 public:
  explicit FieldHandler(std::initializer_list<StringField> fields) : fields_(fields) {}

  bool Null() {
    if (depth_ == 0) return true;  // a null body: every field stays as it is
    if (depth_ == 1) pending_ = nullptr;
    return true;
  }
  bool Bool(bool) { return scalarThatIsNotString(); }
  bool Int(int) { return scalarThatIsNotString(); }
  bool Uint(unsigned) { return scalarThatIsNotString(); }
  bool Int64(std::int64_t) { return scalarThatIsNotString(); }
  bool Uint64(std::uint64_t) { return scalarThatIsNotString(); }
  bool Double(double) { return scalarThatIsNotString(); }
  bool RawNumber(const char*, rapidjson::SizeType, bool) { return scalarThatIsNotString(); }

  bool String(const char* text, rapidjson::SizeType length, bool) {
    if (depth_ == 0) return false;
    if (depth_ == 1 && pending_ != nullptr) {
      *pending_ = utils::ToValidUtf8(std::string_view(text, length));
      pending_ = nullptr;
    }
    return true;
  }

  bool StartObject() { return open(); }
  bool StartArray() {
    if (depth_ == 0) return false;
    return open();
  }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool EndArray(rapidjson::SizeType) { return close(); }

  bool Key(const char* text, rapidjson::SizeType length, bool) {
    if (depth_ == 1) pending_ = match(std::string_view(text, length));
    return true;
  }

 private:
  bool scalarThatIsNotString() {
    if (depth_ == 0) return false;
    return !(depth_ == 1 && pending_ != nullptr);
  }

  bool open() {
    if (depth_ == 1 && pending_ != nullptr) return false;
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    return true;
  }

  std::string* match(std::string_view key) const {
    for (const StringField& field : fields_) {
      if (field.name == key) return field.value;
    }
    for (const StringField& field : fields_) {
      if (json::KeyMatchesFolded(key, field.name)) return field.value;
    }
    return nullptr;
  }

  std::initializer_list<StringField> fields_;
  std::size_t depth_ = 0;
  std::string* pending_ = nullptr;
};

}  // namespace

Status DecodeStringFields(std::string_view body, std::initializer_list<StringField> fields) {
  FieldHandler handler(fields);
  const json::ReaderInput prepared(body);
  const std::string_view input = prepared.text();
  rapidjson::MemoryStream stream(input.data(), input.size());
  rapidjson::Reader reader;
  // Iterative parsing keeps the nesting on the heap: a deeply nested member
  // cannot overflow the stack.
  constexpr unsigned kFlags = rapidjson::kParseStopWhenDoneFlag |
                              rapidjson::kParseNumbersAsStringsFlag |
                              rapidjson::kParseIterativeFlag;
  if (reader.Parse<kFlags>(stream, handler).IsError()) return Fail(kParseError);
  return {};
}

}  // namespace elvano::service
