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

namespace elvano::driver {

// Where the front reads the machine's state; tests pass fakes.
struct FrontSources {
  std::function<std::optional<std::string>()> host_name;
  std::function<std::optional<std::string>(const char*)> get_env;
};

FrontSources SystemSources();

// The tool's options (names, letters, kinds, defaults), described in `language`.
flags::FlagSet DefineOptions(const std::string& language);

// Either the status the run ends with here (--help, a rejected command line, a
// failed scripted check), or the validated run context.
using FrontOutcome = std::variant<ExitStatus, RunContext>;

FrontOutcome RunFront(const std::vector<std::string>& arguments, const std::string& language,
                      const FrontSources& sources);

}  // namespace elvano::driver
