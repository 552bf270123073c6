/*
 * Writes compact JSON strings, objects and arrays. escapePieces decodes the text one character at
 * a time and hands its caller either runs of bytes to copy or escapes. AppendString, WriteString
 * and EscapedSize all share that one rule, so EscapedSize counts exactly what the other two write.
 * ObjectWriter and ArrayWriter collect members in body_, with a comma before every member but the
 * first, and Finish returns a copy of body_ wrapped in braces or brackets.
 */
#include "json/writer.h"

#include "utils/utf8.h"

namespace elvano::json {

namespace {

// Hands `emit` the pieces of the escaped form of `text`, quotes excluded: runs
// of bytes copied as they are and escapes.
template <typename Emit>
void escapePieces(std::string_view text, Emit&& emit) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t copyFrom = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const utils::DecodedChar c = utils::DecodeAt(text, pos);
    std::string_view escape;
    char control[6] = {'\\', 'u', '0', '0', 0, 0};
    switch (c.code_point) {
      case '"':
        escape = "\\\"";
        break;
      case '\\':
        escape = "\\\\";
        break;
      case '\n':
        escape = "\\n";
        break;
      case '\r':
        escape = "\\r";
        break;
      case '\t':
        escape = "\\t";
        break;
      case '<':
        escape = "\\u003c";
        break;
      case '>':
        escape = "\\u003e";
        break;
      case '&':
        escape = "\\u0026";
        break;
      case 0x2028:
        escape = "\\u2028";
        break;
      case 0x2029:
        escape = "\\u2029";
        break;
      case utils::kInvalidByte:
        escape = "\\ufffd";
        break;
      default:
        if (c.code_point < 0x20) {
          control[4] = kHex[c.code_point >> 4];
          control[5] = kHex[c.code_point & 0xF];
          escape = std::string_view(control, sizeof control);
        }
        break;
    }
    if (!escape.empty()) {
      // Flushes the run of unescaped bytes since the last escape before writing the escape, so
      // plain text goes out in whole slices rather than byte by byte.
      if (copyFrom < pos) emit(text.substr(copyFrom, pos - copyFrom));
      emit(escape);
      // The escaped character's bytes are left out of the next run; after a three-byte U+2028,
      // copying resumes three bytes on.
      copyFrom = pos + c.length;
    }
    pos += c.length;
  }
  if (copyFrom < text.size()) emit(text.substr(copyFrom));
}

}  // namespace

void AppendString(std::string& out, std::string_view text) {
  out += '"';
  escapePieces(text, [&out](std::string_view piece) { out += piece; });
  out += '"';
}

char* WriteString(char* out, std::string_view text) {
  *out++ = '"';
  escapePieces(text, [&out](std::string_view piece) {
    piece.copy(out, piece.size());
    out += piece.size();
  });
  *out++ = '"';
  return out;
}

std::size_t EscapedSize(std::string_view text) {
  std::size_t size = 2;  // the quotes
  escapePieces(text, [&size](std::string_view piece) { size += piece.size(); });
  return size;
}

void ObjectWriter::Key(std::string_view key) {
  // A comma only when something is already written, so the first member has none; after any member
  // body_ holds at least its quoted key and colon.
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

// encoded goes in unescaped and unchecked, so the object is valid JSON only when encoded is one
// complete value.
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
