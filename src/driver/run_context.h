// What the front of the run hands to the registration sequence.
#pragma once

#include <string>

#include "registration/registration.h"

namespace elvano::driver {

inline constexpr const char* kProgramName = "elvano-registration";

// Interactive: no --json and --login, --password and --machine all empty.
// JSON mode is scripted mode with JSON lines: nothing is ever asked.
enum class Mode { Interactive, Scripted, Json };

struct RunContext {
  registration::Registration request;
  std::string language;
  bool yes = false;
  std::string config_path;  // --conf without surrounding white space
  std::string config_form;  // the service form built once by the load step
  Mode mode = Mode::Scripted;

  // Whether the run prints JSON lines (--json).
  bool json() const { return mode == Mode::Json; }
};

}  // namespace elvano::driver
