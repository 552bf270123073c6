// The front of the run: options, banner, help, mode, where the values come
// from, and the scripted validation.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/exit_status.h"
#include "driver/run_context.h"
#include "flags/flag_set.h"
#include "platform/secret.h"

namespace elvano::driver {

// Where the front reads the machine's state; tests pass fakes.
struct FrontSources {
  std::function<std::optional<std::string>()> host_name;
  // Reads a variable that holds a password and takes it out of the process.
  std::function<std::optional<platform::Secret>(const char*)> take_secret_env;
  // Hides an argument from `offset` on in the process's own command line.
  std::function<void(std::size_t index, std::size_t offset)> hide_argument;
};

FrontSources SystemSources();

// The tool's options (names, letters, kinds, defaults), described in `language`.
flags::FlagSet DefineOptions(const std::string& language);

// Either the status the run ends with here (--help, a rejected command line, a
// failed scripted check), or the validated run context.
using FrontOutcome = std::variant<ExitStatus, RunContext>;

// Once the options are read, the password leaves the process's command line
// and environment (what other programs read): the arguments that held it are
// overwritten and ELVANO_PWD is taken out, whatever the outcome; the
// password itself moves from the parser into the run request.
FrontOutcome RunFront(const std::vector<std::string>& arguments, const std::string& language,
                      const FrontSources& sources);

}  // namespace elvano::driver
