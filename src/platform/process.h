// Running a program by name, without a shell, and capturing what it writes.
#pragma once

#include <string>
#include <vector>

#include "common/result.h"

namespace elvano::platform {

struct ProcessOutput {
  int exit_code = 0;
  std::string out;  // standard output, as its bytes come
  std::string err;  // standard error, as its bytes come
};

// Environment variables a program run here never inherits: the account
// password may be given to this process in ELVANO_PWD, and no other program
// has a use for it.
inline constexpr const char* kWithheldVariables[] = {"ELVANO_PWD"};

inline constexpr char kProgramFailed[] = "PROGRAM_FAILED";

// Runs the program `name` (a bare name, no folder) with `args`, standard input
// from the null device, and this process's environment less
// kWithheldVariables, and waits for it to end.
//
// The program is looked up only in the absolute folders of PATH (on Windows
// with each extension of PATHEXT); relative and empty entries are skipped, so
// the current folder is never searched. When the current folder holds a
// program of that name that is not the very file the search found, the start
// fails rather than risk running a planted program.
//
// Fails with kProgramFailed when the program cannot be found or started, or
// (POSIX) when it is ended by a signal; the detail says why. A program that exits with a non-zero
// status is not a failure here: the status is in `exit_code`.
Result<ProcessOutput> RunProgram(const std::string& name, const std::vector<std::string>& args);

}  // namespace elvano::platform
