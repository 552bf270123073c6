/*
 * Renders an OutputText record either as a human line, optionally wrapped in ANSI colour
 * sequences, or as one compact JSON object carrying the machine-language text, then writes it.
 * Print chooses the form from the JSON flag, getStr builds that form, and GetText assembles the
 * prefix, catalog text and suffix before replacing the placeholder. Colour is a single file-level
 * flag set by DecideColor or SetColorForTesting and read by getColor.
 */
#include "output/output_text.h"

#include "json/writer.h"
#include "platform/console.h"
#include "utils/utf8.h"

namespace elvano::output {
namespace {

// While this is false, getColor returns "", so records print without escape sequences.
bool color_enabled = false;

std::string replaceAll(const std::string& text, const std::string& token,
                       const std::string& value) {
  std::string out;
  std::size_t from = 0;
  // Replaces left to right without overlap, for example ("a %X% b", "%X%", "1") gives "a 1 b".
  for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, from)) {
    out.append(text, from, at - from);
    out += value;
    from = at + token.size();
  }
  out.append(text, from, std::string::npos);
  return out;
}

}  // namespace

void DecideColor() { color_enabled = platform::EnableColor(); }
void SetColorForTesting(bool enabled) { color_enabled = enabled; }

std::string getColor(int color) {
  if (!color_enabled) return "";
  switch (color) {
    case kRed:
      return "\033[31m";
    case kYellow:
      return "\033[33m";
    case kGreen:
      return "\033[32m";
    case kCyan:
      return "\033[36m";
    case kResetColor:
      return "\033[0m";
    default:
      return "";
  }
}

std::string OutputText::GetText() const {
  std::string text = Prefix + Translatable.GetLocalizedStr() + Suffix;
  // Skipped when no key is set, so placeholder tokens then stay in the output.
  if (!PlaceholderKey.empty()) text = replaceAll(text, PlaceholderKey, PlaceholderValue);
  if (JSON) text = utils::TrimSpace(text);
  return text;
}

std::string OutputText::GetDecoratedText() const {
  if (Color == kNone) return GetText();
  return getColor(Color) + GetText() + getColor(kResetColor);
}

std::string getStr(bool json, OutputText& record) {
  if (!json) return record.GetDecoratedText();
  // This changes the caller's record, and its language stays "machine" afterwards. Categories
  // other than INFO and ERRORS give "", so Print still writes a bare newline for them.
  record.Translatable.Language = "machine";
  const std::string& category = record.Translatable.Category;
  std::string type;
  if (category == "INFO") {
    type = "info";
  } else if (category == "ERRORS") {
    type = "error";
  } else {
    return "";
  }
  return json::ObjectWriter()
      .String("during", record.Step)
      .String("message", record.GetText())
      .String("type", type)
      .Finish();
}

void OutputText::Print() {
  if (JSON) {
    platform::Write(platform::Stream::Out, getStr(true, *this) + "\n");
    return;
  }
  std::string line = getStr(false, *this);
  if (!NoNewline) line += '\n';
  platform::Write(ToStderr ? platform::Stream::Err : platform::Stream::Out, line);
}

}  // namespace elvano::output
