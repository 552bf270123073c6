// The command line of elvano-local-service.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace elvano::localservice {

// The three routes that failure injection can target.
enum class Route { kRegister, kKey, kConfiguration };

struct Account {
  std::string login;
  std::string password;
};

struct Options {
  int port = 8443;  // 0: any free port
  std::filesystem::path state_dir = ".state/local-service";
  std::string base_path = "/";  // always begins and ends with "/"
  std::vector<Account> accounts;
  std::map<Route, int> forced_status;           // --fail <route>=<status>
  std::map<Route, std::string> malformed_body;  // --malformed <route>[=<body>]
  std::filesystem::path request_log;            // empty: no log
  bool help = false;
};

// The default body of --malformed: JSON, but not an object.
inline constexpr std::string_view kDefaultMalformedBody = "[1,2]";

// Parses the arguments after the program name. --accounts-file is read here.
// The error text is a one-line message for standard error; it never holds a
// password.
Result<Options> ParseOptions(const std::vector<std::string>& args);

// Reads "login:password" accounts, one a line; blank lines and lines starting
// with "#" are skipped; a trailing CR is dropped.
Result<std::vector<Account>> ParseAccounts(std::string_view text);

// The usage text printed by --help.
std::string UsageText();

}  // namespace elvano::localservice
