/*
 * Turns the command line into a validated RunContext, or into the exit status that ends the run
 * early. RunFront parses the options that DefineOptions declares. Before it checks whether that
 * parse succeeded, it hides every argument that carried a password and takes ELVANO_PWD out of the
 * environment, both through the FrontSources callbacks. It then opens the trace, prints the
 * banner, handles --help and picks the mode from the raw options. Last, it fills the request, with
 * fallbacks for the password and the machine name, and outside interactive mode stops at the first
 * scripted value that fails.
 */
#include "driver/front.h"

#include "build_config.h"
#include "common/step_names.h"
#include "driver/run_trace.h"
#include "flags/flag_set.h"
#include "globals/globals.h"
#include "localize/catalog.h"
#include "output/output_text.h"
#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/hostname.h"
#include "utils/trim.h"
#include "utils/utf8.h"

namespace elvano::driver {
namespace {

// The account password when --password is empty.
constexpr const char* kPasswordVariable = "ELVANO_PWD";

}  // namespace

flags::FlagSet DefineOptions(const std::string& language) {
  const auto describe = [&](const char* key) {
    return localize::GetLocalizedStr(language, "FLAGS", key);
  };
  flags::FlagSet options(kProgramName);
  options.String("login", 'u', "", describe("IDUSER_DESC"));
  options.String("password", 's', "", describe("PASSWORD_DESC"));
  options.String("machine", 'm', "", describe("IDMAC_DESC"));
  options.String("conf", 'c', "", describe("CONF_DESC"), /*hidden=*/true);
  options.Bool("target", 't', describe("TARGET_DESC"), /*hidden=*/true);
  options.String("type", 0, registration::kDefaultType, describe("TYPE_DESC"), /*hidden=*/true);
  options.String("ctx", 0, registration::kDefaultContext, describe("CONTEXT_DESC"));
  options.Bool("yes", 'y', describe("YES_DESC"), /*hidden=*/true);
  options.Bool("json", 0, describe("JSON_DESC"), /*hidden=*/true);
  options.Bool("help", 'h', describe("HELP_DESC"));
  return options;
}

namespace {

using output::OutputText;

// A failed scripted check: red, standard error, JSON flag applied.
ExitStatus validationFailure(const RunContext& run, const char* key, ExitStatus status) {
  OutputText{.Translatable = {run.language, "ERRORS", key},
             .Step = steps::kArgValidation,
             .Color = output::kRed,
             .JSON = run.json(),
             .ToStderr = true}
      .Print();
  return status;
}

// JSON with --json; otherwise interactive when login, password and machine
// name are all empty, and scripted when any was given.
Mode decideMode(const flags::FlagSet& options) {
  // --json sets the mode on its own; ELVANO_PWD, --ctx and -y do not count as given values, so a
  // run with only those stays interactive.
  if (options.GetBool("json")) return Mode::Json;
  const bool none_given = options.GetString("login").empty() &&
                          options.GetString("password").empty() &&
                          options.GetString("machine").empty();
  return none_given ? Mode::Interactive : Mode::Scripted;
}

// The first check the scripted values fail, or nothing when all pass.
StepOutcome validateScripted(const RunContext& run) {
  // The fixed order (login, password, machine name, each checked for presence and then for its
  // rule) means the first failure picks both the message and the code; a machine option of only
  // spaces counts as given for the mode, but is trimmed to empty and stops at MISSING_IDMAC.
  const registration::Registration& request = run.request;
  if (request.Iduser.empty())
    return StepOutcome::Stop(validationFailure(run, "MISSING_IDUSER", ExitStatus::LoginMissing));
  if (!request.CheckIduser())
    return StepOutcome::Stop(validationFailure(run, "INVALID_IDUSER", ExitStatus::LoginInvalid));
  if (request.Password.empty())
    return StepOutcome::Stop(
        validationFailure(run, "MISSING_PASSWORD", ExitStatus::PasswordMissing));
  if (!request.CheckPassword())
    return StepOutcome::Stop(
        validationFailure(run, "INVALID_PASSWORD", ExitStatus::PasswordInvalid));
  if (request.Idmac.empty())
    return StepOutcome::Stop(
        validationFailure(run, "MISSING_IDMAC", ExitStatus::MachineNameMissing));
  if (!request.CheckIdmac())
    return StepOutcome::Stop(
        validationFailure(run, "INVALID_IDMAC", ExitStatus::MachineNameInvalid));
  return StepOutcome::GoOn();
}

}  // namespace

FrontSources SystemSources() {
  return {platform::HostName, platform::TakeSecretEnv, platform::HideArgument};
}

FrontOutcome RunFront(const std::vector<std::string>& arguments, const std::string& language,
                      const FrontSources& sources) {
  flags::FlagSet options = DefineOptions(language);
  const Status parsed = options.Parse(arguments);
  // This runs before the parse result is checked, so a password placed before a rejected option is
  // hidden too; each origin gives the argument index and the offset where the value starts in it.
  for (const flags::ValueOrigin& origin : options.Origins("password")) {
    sources.hide_argument(origin.argument, origin.offset);
  }
  // The variable is taken on every path, including --help and a rejected command line, and its
  // value is used only when the option is empty.
  std::optional<platform::Secret> env_password = sources.take_secret_env(kPasswordVariable);
  if (!parsed) {
    // The parser's report goes to standard output, and the run ends with the command-line code
    // before any trace or banner.
    platform::Write(platform::Stream::Out, options.ErrorReport(parsed.detail()));
    return ExitStatus::CommandLine;
  }
  // The trace's file is opened once the configuration it must never be is known.
  OpenRunTrace(utils::TrimSpace(options.GetString("conf")), globals::GetDataDir());

  RunContext run;
  run.language = language;
  run.mode = decideMode(options);
  run.yes = options.GetBool("yes");

  OutputText{.Translatable = {language, "INFO", "WELCOME"},
             .Step = steps::kInitialization,
             .JSON = run.json(),
             .PlaceholderKey = "%VERSION%",
             .PlaceholderValue = build::kVersion}
      .Print();

  if (options.GetBool("help")) {
    // The help line sets no JSON flag, the usage list is written raw, and the run ends with
    // Success.
    OutputText{.Translatable = {language, "INFO", "HELP"},
               .Step = steps::kShowHelp,
               .PlaceholderKey = "%PROG_NAME%",
               .PlaceholderValue = kProgramName}
        .Print();
    platform::Write(platform::Stream::Out, options.FlagUsages());
    return ExitStatus::Success;
  }

  // Views of the parser's values; the password's is taken out below.
  const std::string_view login = options.GetString("login");
  const std::string_view password = options.GetString("password");
  const std::string_view machine = options.GetString("machine");

  registration::Registration& request = run.request;
  request.Iduser = login;
  // TakeString moves the password out of the parser; an empty --password, like an absent one,
  // falls back to ELVANO_PWD.
  if (!password.empty()) {
    request.Password = options.TakeString("password");
  } else if (env_password) {
    request.Password = std::move(*env_password);
  }
  // The option comes first and the host name second, both trimmed at the ends, so " host-1 \n"
  // becomes "host-1".
  if (!machine.empty()) {
    request.Idmac = utils::TrimSpace(machine);
  } else if (std::optional<std::string> host = sources.host_name()) {
    request.Idmac = utils::TrimSpace(*host);
  } else {
    // With no host name, an interactive run only warns in yellow and keeps an empty machine name,
    // while scripted and JSON runs stop with HostNameUnavailable (12).
    const bool interactive = run.mode == Mode::Interactive;
    OutputText{.Translatable = {language, "ERRORS", "GET_HOSTNAME_ERROR"},
               .Step = steps::kGetHostname,
               .Color = interactive ? output::kYellow : output::kRed,
               .JSON = run.json(),
               .ToStderr = true}
        .Print();
    if (!interactive) return ExitStatus::HostNameUnavailable;
  }
  request.Type = options.GetString("type");
  request.Context = options.GetString("ctx");
  request.Target = options.GetBool("target");
  // Only the ends are trimmed, as for the trace, so "  a b.json \t" becomes "a b.json".
  run.config_path = utils::TrimSpace(options.GetString("conf"));

  // Both Scripted and Json runs go through the checks; only Interactive skips them.
  if (run.mode != Mode::Interactive) {
    if (const StepOutcome checked = validateScripted(run); checked.stops()) return checked.status();
  }
  return run;
}

}  // namespace elvano::driver
