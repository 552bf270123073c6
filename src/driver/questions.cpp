/*
 * Asks the interactive questions in a fixed order: login, then password, then machine name. Each
 * helper fills one field of the shared Registration and returns a failed Status only when a
 * console read fails. The login and machine-name loops run until their field holds a value that
 * the request's own check accepts. They clear the field after each warning so that the loop
 * condition asks again. Warnings and read errors built by the local helper are whole lines with no
 * JSON form.
 */
#include "driver/questions.h"

#include <utility>

#include "common/step_names.h"
#include "driver/printer.h"
#include "input/input.h"
#include "output/output_text.h"
#include "platform/secret.h"

namespace elvano::driver {
namespace {

// A message of the questions: a whole line, no JSON form.
output::OutputText message(const std::string& language, const std::string& category,
                           const std::string& element, const std::string& step, int color,
                           ToStderr to_stderr) {
  output::OutputText record;
  record.Translatable = {language, category, element};
  record.Step = step;
  record.Color = color;
  // Maps the enum to the bool field. Warnings and read errors pass yes, while the
  // password-from-environment line passes no so that it stays with the questions on standard
  // output.
  record.ToStderr = to_stderr == ToStderr::yes;
  return record;
}

// Shared by all three questions: a failed read prints the red error under that question's step,
// and the caller then returns the read's failure unchanged.
void printReadError(const std::string& language, const std::string& step) {
  message(language, "ERRORS", "INPUT_READ_ERROR", step, output::kRed, ToStderr::yes).Print();
}

Status askLogin(registration::Registration& request, const std::string& language) {
  const output::OutputText question =
      input::MakeQuestion(language, "INPUTS", "IDUSER", steps::kInputIduser);
  // An Iduser already set before the call skips the question entirely, and this function does not
  // check it.
  while (request.Iduser.empty()) {
    Result<std::string> answer = input::GetInput(question);
    if (!answer) {
      printReadError(language, steps::kInputIduser);
      return answer.failure();
    }
    request.Iduser = std::move(answer).value();
    // The answer is stored first because CheckIduser validates the field, not a string. The tests
    // expect surrounding spaces and a trailing carriage return to be gone already, so " bob " ends
    // as "bob".
    if (!request.CheckIduser()) {
      message(language, "ERRORS", "INVALID_IDUSER", steps::kInputIduser, output::kYellow,
              ToStderr::yes)
          .Print();
      // Clearing makes the while condition true again, so an invalid login is asked again instead
      // of kept.
      request.Iduser.clear();
    }
  }
  return {};
}

Status askPassword(registration::Registration& request, const std::string& language) {
  // A non-empty password is taken as it came from the environment, without validation here;
  // RunSequence's CheckPassword judges it later.
  if (!request.Password.empty()) {
    message(language, "INPUTS", "READING_PWD_ENV", steps::kInputPassword, output::kCyan,
            ToStderr::no)
        .Print();
    return {};
  }
  // Hidden entry with no loop: an empty answer is stored as the password, as the
  // EmptyPasswordTaken case expects.
  Result<platform::Secret> answer = input::GetSecretInput(
      input::MakeQuestion(language, "INPUTS", "PASSWORD", steps::kInputPassword));
  if (!answer) {
    printReadError(language, steps::kInputPassword);
    return answer.failure();
  }
  request.Password = std::move(answer).value();
  return {};
}

Status askMachineName(registration::Registration& request, const std::string& language) {
  // The current Idmac becomes the default only if CheckIdmac accepts it. In the tests, an empty, a
  // one-character and a 46-character host name all give no default.
  const std::string default_name = request.CheckIdmac() ? request.Idmac : std::string();
  // Cleared so that the loop always asks at least once, even when a valid name was already set.
  request.Idmac.clear();
  output::OutputText question =
      default_name.empty()
          ? input::MakeQuestion(language, "INPUTS", "IDMAC_WITHOUT_DEFAULT", steps::kInputIdmac)
          : input::MakeQuestion(language, "INPUTS", "IDMAC_WITH_DEFAULT", steps::kInputIdmac);
  if (!default_name.empty()) {
    // The question text carries this placeholder, replaced by the default, so "srv-01" appears as
    // "(leave empty to use 'srv-01')".
    question.PlaceholderKey = "%CURRENT_HOSTNAME%";
    question.PlaceholderValue = default_name;
  }
  while (request.Idmac.empty()) {
    Result<std::string> answer = input::GetInput(question);
    if (!answer) {
      printReadError(language, steps::kInputIdmac);
      return answer.failure();
    }
    // An empty line takes the default without checking it again, since it already passed. With no
    // default, Idmac stays empty and the loop asks again without a warning.
    if (answer.value().empty()) {
      request.Idmac = default_name;  // without a default: asked again, no message
      continue;
    }
    request.Idmac = std::move(answer).value();
    if (!request.CheckIdmac()) {
      message(language, "ERRORS", "INVALID_IDMAC", steps::kInputIdmac, output::kYellow,
              ToStderr::yes)
          .Print();
      // The cleared field re-enters the loop, and the same default is still offered on the next
      // ask.
      request.Idmac.clear();
    }
  }
  return {};
}

}  // namespace

// Each step returns at once on failure, so a read failure at the login leaves the password and
// machine name as they were.
Status getInteractiveValues(registration::Registration& request, const std::string& language) {
  if (Status login = askLogin(request, language); !login) return login;
  if (Status password = askPassword(request, language); !password) return password;
  return askMachineName(request, language);
}

}  // namespace elvano::driver
