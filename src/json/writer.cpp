#include "json/writer.h"

#include "utils/utf8.h"

namespace elvano::json {

void AppendString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t pos = 0; pos < text.size();) {
    const utils::DecodedChar c = utils::DecodeAt(text, pos);
    const std::string_view bytes = text.substr(pos, c.length);
    pos += c.length;
    switch (c.code_point) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '<':
        out += "\\u003c";
        continue;
      case '>':
        out += "\\u003e";
        continue;
      case '&':
        out += "\\u0026";
        continue;
      case 0x2028:
        out += "\\u2028";
        continue;
      case 0x2029:
        out += "\\u2029";
        continue;
      case utils::kInvalidByte:
        out += "\\ufffd";
        continue;
      default:
        break;
    }
    if (c.code_point < 0x20) {
      out += "\\u00";
      out += kHex[c.code_point >> 4];
      out += kHex[c.code_point & 0xF];
    } else {
      out += bytes;
    }
  }
  out += '"';
}

void ObjectWriter::Key(std::string_view key) {
  if (!body_.empty()) body_ += ',';
  AppendString(body_, key);
  body_ += ':';
}

ObjectWriter& ObjectWriter::String(std::string_view key, std::string_view value) {
  Key(key);
  AppendString(body_, value);
  return *this;
}

ObjectWriter& ObjectWriter::Bool(std::string_view key, bool value) {
  Key(key);
  body_ += value ? "true" : "false";
  return *this;
}

ObjectWriter& ObjectWriter::Int(std::string_view key, std::int64_t value) {
  Key(key);
  body_ += std::to_string(value);
  return *this;
}

ObjectWriter& ObjectWriter::Uint(std::string_view key, std::uint64_t value) {
  Key(key);
  body_ += std::to_string(value);
  return *this;
}

ObjectWriter& ObjectWriter::Raw(std::string_view key, std::string_view encoded) {
  Key(key);
  body_ += encoded;
  return *this;
}

std::string ObjectWriter::Finish() const { return "{" + body_ + "}"; }

void ArrayWriter::Separator() {
  if (!body_.empty()) body_ += ',';
}

ArrayWriter& ArrayWriter::String(std::string_view value) {
  Separator();
  AppendString(body_, value);
  return *this;
}

ArrayWriter& ArrayWriter::Raw(std::string_view encoded) {
  Separator();
  body_ += encoded;
  return *this;
}

std::string ArrayWriter::Finish() const { return "[" + body_ + "]"; }

}  // namespace elvano::json
