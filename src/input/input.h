// The console questions: a line, a hidden password and a yes/no choice.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "common/result.h"
#include "output/output_text.h"
#include "platform/secret.h"

namespace elvano::input {

// The error code of a failed read: a read error, or input that ended first.
inline constexpr const char* kInputReadError = "INPUT_READ_ERROR";

// Where the answers are read from: the console (platform::ReadLine and
// platform::ReadHidden) unless a test installs other readers. A reader gives
// nullopt when the read fails. The hidden reader calls its argument once, to
// print the question, when the console is ready for the answer (or the entry
// cannot start).
struct Readers {
  std::function<std::optional<std::string>()> line;
  std::function<std::optional<platform::Secret>(const std::function<void()>& ask)> hidden;
};

// Installs scripted readers for its lifetime (tests); the previous ones come back after.
class ScopedReadersForTesting {
 public:
  explicit ScopedReadersForTesting(Readers readers);
  ~ScopedReadersForTesting();
  ScopedReadersForTesting(const ScopedReadersForTesting&) = delete;
  ScopedReadersForTesting& operator=(const ScopedReadersForTesting&) = delete;

 private:
  Readers previous_;
};

// A question record: printed without a line feed, with one space after the
// text so that the answer is typed on the same line. Standard output, no JSON.
output::OutputText MakeQuestion(const std::string& language, const std::string& category,
                                const std::string& element, const std::string& step,
                                int color = output::kNone);

// Prints the question, reads one line and returns it with the surrounding
// Unicode white space removed (the line feed and a carriage return included).
// The input after that line stays unread for the next question.
Result<std::string> GetInput(output::OutputText question);

// Prints the question once echo is off (whatever was typed ahead of it is
// discarded) and reads a password without echo. On success prints one line
// feed to standard output (Enter was not echoed) and returns the text
// unchanged. On failure prints nothing more.
Result<platform::Secret> GetSecretInput(output::OutputText question);

// Asks until the answer is empty (default_answer), the YES word or the NO word
// of the question's language (catalog category CHOICES; a language the catalog
// lacks counts as English). The answer is compared after ASCII lower-casing: the
// words are ASCII and no other character lower-cases to one of them, so this
// equals Unicode simple lower-casing here ("Y" is yes, "yes" is asked again).
// A read failure prints ERRORS.INPUT_READ_ERROR (step "input_choice", red,
// standard error, after a line feed) in the question's language.
Result<bool> GetChoice(output::OutputText question, bool default_answer);

}  // namespace elvano::input
