// The console questions' test script: answers given in order, the colour
// switch, and the expected console text with colour markers. Shared by the
// tests of the input module and of the driver's questions.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "input/input.h"
#include "output/output_text.h"
#include "platform/secret.h"

namespace elvano::testing {

// Expected console bytes are written with colour markers, replaced by the
// escape sequences when colours are on and by nothing when they are off.
inline std::string Render(std::string text, bool color) {
  const std::pair<const char*, const char*> markers[] = {{"<red>", "\033[31m"},
                                                         {"<yellow>", "\033[33m"},
                                                         {"<cyan>", "\033[36m"},
                                                         {"<end>", "\033[0m"}};
  for (const auto& [marker, sequence] : markers) {
    for (std::size_t at; (at = text.find(marker)) != std::string::npos;) {
      text.replace(at, std::string(marker).size(), color ? sequence : "");
    }
  }
  return text;
}

inline std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Scripted answers; a missing answer or nullopt is a failed read.
struct Script {
  std::deque<std::optional<std::string>> lines;
  std::deque<std::optional<std::string>> hidden;
  int line_reads = 0;
  int hidden_reads = 0;

  input::Readers readers() {
    const auto next = [](std::deque<std::optional<std::string>>& queue, int& reads) {
      ++reads;
      if (queue.empty()) return std::optional<std::string>();
      std::optional<std::string> answer = queue.front();
      queue.pop_front();
      return answer;
    };
    return input::Readers{
        [this, next] { return next(lines, line_reads); },
        [this, next](const std::function<void()>& ask) {
          ask();
          std::optional<std::string> answer = next(hidden, hidden_reads);
          if (!answer) return std::optional<platform::Secret>();
          return std::optional<platform::Secret>(platform::Secret(std::move(*answer)));
        }};
  }
};

class ColorSwitch {
 public:
  explicit ColorSwitch(bool on) { output::SetColorForTesting(on); }
  ~ColorSwitch() { output::SetColorForTesting(false); }
};

}  // namespace elvano::testing
