#include "input/input.h"

#include <utility>

#include "localize/catalog.h"
#include "platform/console.h"
#include "platform/terminal.h"
#include "utils/utf8.h"

namespace elvano::input {
namespace {

Readers& currentReaders() {
  static Readers readers{platform::ReadLine, platform::ReadHidden};
  return readers;
}

// A message of the questions: a whole line, no JSON form.
output::OutputText message(const std::string& language, const std::string& category,
                           const std::string& element, const std::string& step, int color,
                           bool to_stderr) {
  output::OutputText record;
  record.Translatable = {language, category, element};
  record.Step = step;
  record.Color = color;
  record.ToStderr = to_stderr;
  return record;
}

void printReadError(const std::string& language, const std::string& step) {
  message(language, "ERRORS", "INPUT_READ_ERROR", step, output::kRed, true).Print();
}

std::string asciiLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

Status askLogin(registration::Registration& request, const std::string& language) {
  const output::OutputText question = MakeQuestion(language, "INPUTS", "IDUSER", "input_iduser");
  while (request.Iduser.empty()) {
    Result<std::string> answer = GetInput(question);
    if (!answer) {
      printReadError(language, "input_iduser");
      return Fail(answer.error());
    }
    request.Iduser = std::move(answer).value();
    if (!request.CheckIduser()) {
      message(language, "ERRORS", "INVALID_IDUSER", "input_iduser", output::kYellow, true).Print();
      request.Iduser.clear();
    }
  }
  return {};
}

Status askPassword(registration::Registration& request, const std::string& language) {
  if (!request.Password.empty()) {
    message(language, "INPUTS", "READING_PWD_ENV", "input_password", output::kCyan, false).Print();
    return {};
  }
  Result<platform::Secret> answer =
      GetSecretInput(MakeQuestion(language, "INPUTS", "PASSWORD", "input_password"));
  if (!answer) {
    printReadError(language, "input_password");
    return Fail(answer.error());
  }
  request.Password = std::move(answer).value();
  return {};
}

Status askMachineName(registration::Registration& request, const std::string& language) {
  const std::string default_name = request.CheckIdmac() ? request.Idmac : std::string();
  request.Idmac.clear();
  output::OutputText question =
      default_name.empty()
          ? MakeQuestion(language, "INPUTS", "IDMAC_WITHOUT_DEFAULT", "input_idmac")
          : MakeQuestion(language, "INPUTS", "IDMAC_WITH_DEFAULT", "input_idmac");
  if (!default_name.empty()) {
    question.PlaceholderKey = "%CURRENT_HOSTNAME%";
    question.PlaceholderValue = default_name;
  }
  while (request.Idmac.empty()) {
    Result<std::string> answer = GetInput(question);
    if (!answer) {
      printReadError(language, "input_idmac");
      return Fail(answer.error());
    }
    if (answer.value().empty()) {
      request.Idmac = default_name;  // without a default: asked again, no message
      continue;
    }
    request.Idmac = std::move(answer).value();
    if (!request.CheckIdmac()) {
      message(language, "ERRORS", "INVALID_IDMAC", "input_idmac", output::kYellow, true).Print();
      request.Idmac.clear();
    }
  }
  return {};
}

}  // namespace

ScopedReadersForTesting::ScopedReadersForTesting(Readers readers) : previous_(currentReaders()) {
  if (readers.line) currentReaders().line = std::move(readers.line);
  if (readers.hidden) currentReaders().hidden = std::move(readers.hidden);
}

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
      output::OutputText error{.Translatable = {language, "ERRORS", "INPUT_READ_ERROR"},
                               .Prefix = "\n",
                               .Step = "input_choice",
                               .Color = output::kRed,
                               .ToStderr = true};
      error.Print();
      return Fail(answer.error());
    }
    if (answer.value().empty()) return default_answer;
    const std::string lowered = asciiLower(answer.value());
    if (lowered == yes) return true;
    if (lowered == no) return false;
  }
}

Status getInteractiveValues(registration::Registration& request, const std::string& language) {
  if (Status login = askLogin(request, language); !login) return login;
  if (Status password = askPassword(request, language); !password) return password;
  return askMachineName(request, language);
}

}  // namespace elvano::input
