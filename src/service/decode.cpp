#include "service/decode.h"

#include <rapidjson/encodings.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cstddef>
#include <variant>

#include "json/key_fold.h"
#include "json/reader_input.h"
#include "service/error_codes.h"
#include "utils/utf8.h"

namespace elvano::service {
namespace {

// The reader's own stack, where it decodes each string before handing it
// over, in blocks that are wiped when freed or moved.
struct WipingJsonAllocator {
  // RapidJSON reads it: blocks are given back through Free.
  [[maybe_unused]] static constexpr bool kNeedFree = true;
  void* Malloc(size_t size) { return size == 0 ? nullptr : platform::WipingMalloc(size); }
  void* Realloc(void* block, size_t, size_t size) {
    if (size == 0) {
      platform::WipingFree(block);
      return nullptr;
    }
    return platform::WipingRealloc(block, size);
  }
  static void Free(void* block) { platform::WipingFree(block); }
};

// The text with each byte outside valid UTF-8 as U+FFFD (utils::ToValidUtf8),
// written into `field` at its final size, so the field's buffer never moves
// as it fills. An earlier value is wiped first.
template <class Text>
void assignValidUtf8(Text& field, std::string_view text) {
  platform::WipeString(field);
  std::size_t size = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const utils::DecodedChar c = utils::DecodeAt(text, pos);
    size += c.code_point == utils::kInvalidByte ? 3 : c.length;
    pos += c.length;
  }
  field.reserve(size);
  for (std::size_t pos = 0; pos < text.size();) {
    const utils::DecodedChar c = utils::DecodeAt(text, pos);
    if (c.code_point == utils::kInvalidByte) {
      field.append("\xEF\xBF\xBD");  // U+FFFD
    } else {
      field.append(text.substr(pos, c.length));
    }
    pos += c.length;
  }
}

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
      std::visit([&](auto* field) { assignValidUtf8(*field, std::string_view(text, length)); },
                 *pending_);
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

  const std::variant<std::string*, platform::SecretText*>* match(std::string_view key) const {
    for (const StringField& field : fields_) {
      if (field.name == key) return &field.value;
    }
    for (const StringField& field : fields_) {
      if (json::KeyMatchesFolded(key, field.name)) return &field.value;
    }
    return nullptr;
  }

  std::initializer_list<StringField> fields_;
  std::size_t depth_ = 0;
  const std::variant<std::string*, platform::SecretText*>* pending_ = nullptr;
};

}  // namespace

Status DecodeStringFields(std::string_view body, std::initializer_list<StringField> fields) {
  FieldHandler handler(fields);
  // The reader's rewriting is done on a copy of our own, wiped when it goes.
  platform::SecretText input(body);
  json::RewriteForReader(input.data(), input.size());
  rapidjson::MemoryStream stream(input.data(), input.size());
  rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, WipingJsonAllocator> reader;
  // Iterative parsing keeps the nesting on the heap: a deeply nested member
  // cannot overflow the stack.
  constexpr unsigned kFlags = rapidjson::kParseStopWhenDoneFlag |
                              rapidjson::kParseNumbersAsStringsFlag |
                              rapidjson::kParseIterativeFlag;
  if (reader.Parse<kFlags>(stream, handler).IsError()) return Fail(kParseError);
  return {};
}

}  // namespace elvano::service
