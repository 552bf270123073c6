/*
 * Prints console questions and reads their answers through a shared, replaceable pair of readers,
 * and turns a failed read into the INPUT_READ_ERROR failure. GetChoice builds on GetInput and asks
 * again until the answer is empty or matches the localized yes or no word. The scoped test helper
 * swaps the shared readers and puts the earlier pair back when it ends.
 */
#include "input/input.h"

#include <utility>

#include "common/step_names.h"
#include "localize/catalog.h"
#include "platform/console.h"
#include "platform/terminal.h"
#include "utils/utf8.h"

namespace elvano::input {
namespace {

// One function-local pair is shared by every question and by ScopedReadersForTesting, which edits
// it in place.
Readers& currentReaders() {
  static Readers readers{platform::ReadLine, platform::ReadHidden};
  return readers;
}

// Only A to Z change. Every other byte, including each byte of a multi-byte UTF-8 character, is
// left as it is.
std::string asciiLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

// The whole previous pair is copied first. Then only the fields the test filled replace the
// current ones, so a test may script just the line reader and keep the console's hidden one.
ScopedReadersForTesting::ScopedReadersForTesting(Readers readers) : previous_(currentReaders()) {
  if (readers.line) currentReaders().line = std::move(readers.line);
  if (readers.hidden) currentReaders().hidden = std::move(readers.hidden);
}

// Nested scopes must end in reverse order, because each one restores the pair it saw when it was
// built.
ScopedReadersForTesting::~ScopedReadersForTesting() { currentReaders() = std::move(previous_); }

output::OutputText MakeQuestion(const std::string& language, const std::string& category,
                                const std::string& element, const std::string& step, int color) {
  // Built in one piece: GCC 12 gives a false -Wrestrict warning when a string
  // literal is assigned to an empty std::string member here.
  return {.Translatable = {language, category, element},
          .Suffix = " ",
          .Step = step,
          .Color = color,
          .NoNewline = true};
}

Result<std::string> GetInput(output::OutputText question) {
  question.Print();
  std::optional<std::string> line = currentReaders().line();
  if (!line) return Fail(kInputReadError);
  return utils::TrimSpace(*line);
}

Result<platform::Secret> GetSecretInput(output::OutputText question) {
  // The lambda holds the question by reference, which works because the reader calls it during
  // this call.
  std::optional<platform::Secret> secret =
      currentReaders().hidden([&question] { question.Print(); });
  if (!secret) return Fail(kInputReadError);
  platform::Write(platform::Stream::Out, "\n");
  return std::move(*secret);
}

Result<bool> GetChoice(output::OutputText question, bool default_answer) {
  const std::string language = question.Translatable.Language;
  const std::string yes = localize::GetLocalizedStr(language, "CHOICES", "YES");
  const std::string no = localize::GetLocalizedStr(language, "CHOICES", "NO");
  for (;;) {
    Result<std::string> answer = GetInput(question);
    if (!answer) {
      // The error is printed here and not in GetInput, so a failure from a plain GetInput stays
      // silent.
      output::OutputText error{.Translatable = {language, "ERRORS", "INPUT_READ_ERROR"},
                               .Prefix = "\n",
                               .Step = steps::kInputChoice,
                               .Color = output::kRed,
                               .ToStderr = true};
      error.Print();
      return answer.failure();
    }
    // The answer is already trimmed, so a line of only spaces also gives the default.
    if (answer.value().empty()) return default_answer;
    const std::string lowered = asciiLower(answer.value());
    if (lowered == yes) return true;
    // Any other answer, e.g. "yes" in English, falls through, and the loop prints the question
    // again.
    if (lowered == no) return false;
  }
}

}  // namespace elvano::input
