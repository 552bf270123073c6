// The output record: one message with its decorations, rendered as a coloured
// human line or as one compact JSON line. Print() is the only way the run
// writes a message.
#pragma once

#include <string>

#include "localize/catalog.h"

namespace elvano::output {

enum Color : int { kNone = 0, kRed = 1, kYellow = 2, kGreen = 3, kCyan = 4 };

// Decided once at process start, before anything is printed.
void DecideColor();
// For tests: switches the colour sequences on or off.
void SetColorForTesting(bool enabled);

// The colour's escape sequence; "\033[0m" for the reset (color -1 is not used).
std::string getColor(int color);
inline constexpr int kResetColor = -1;

struct OutputText {
  localize::Translatable Translatable;
  std::string Prefix;
  std::string Suffix;
  std::string Step;
  int Color = kNone;
  bool JSON = false;
  bool NoNewline = false;
  bool ToStderr = false;
  std::string PlaceholderKey;
  std::string PlaceholderValue;

  // Prefix + catalog text + Suffix with the placeholder replaced; trimmed in JSON form.
  std::string GetText() const;
  // GetText() wrapped in the record's colour.
  std::string GetDecoratedText() const;
  // Renders and writes the record to its stream in one write.
  void Print();
};

// The human form (json false) or the JSON form (json true) of a record, without
// line end. The JSON form switches the record's language to "machine".
std::string getStr(bool json, OutputText& record);

}  // namespace elvano::output
