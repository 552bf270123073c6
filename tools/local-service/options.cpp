/*
 * Turns the program's argument list into an Options value and reads account lists, failing with a
 * one-line message at the first bad argument. ParseOptions walks the arguments left to right,
 * splits "--name=value" forms, and takes each value either from that inline part or from the next
 * argument. Small helpers in the anonymous namespace parse numbers, route names, login:password
 * pairs and the base path. --accounts-file is read and parsed by ParseAccounts at parse time.
 * Later --port, --state-dir, --base-path and --log-requests replace earlier ones, --account and
 * --accounts-file accumulate in argument order, and --fail and --malformed overwrite per route.
 */
#include "options.h"

#include <charconv>
#include <optional>

#include "files.h"

namespace elvano::localservice {
namespace {

// Accepts only a whole decimal integer in [low, high]. from_chars must consume every character, so
// "80x" fails on the end check and empty text fails through ec. A number beyond int also fails
// through ec. For a port, "-1" is below low and "65536" is above high.
std::optional<int> parseNumber(std::string_view text, int low, int high) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

// Matches exactly and case-sensitively against the three route names, so "keys" or "Key" yield
// nullopt.
std::optional<Route> parseRoute(std::string_view name) {
  if (name == "register") return Route::kRegister;
  if (name == "key") return Route::kKey;
  if (name == "configuration") return Route::kConfiguration;
  return std::nullopt;
}

// "login:password" with a non-empty login; the password may hold colons.
std::optional<Account> parseAccount(std::string_view text) {
  const std::size_t colon = text.find(':');
  // A missing colon or an empty login such as ":pw" is refused, while "bob:" is accepted with an
  // empty password.
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  return Account{std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
}

// Adds a leading and a trailing slash where they are absent, so "api/v2" becomes "/api/v2/" and
// "/" stays "/". An empty value becomes "/", because the inserted slash also satisfies the
// trailing check.
std::string normaliseBasePath(std::string_view text) {
  std::string path(text);
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  if (path.back() != '/') path += '/';
  return path;
}

}  // namespace

// Counts every physical line, blanks and comments included, so the error can name the right line.
// The message carries only that number and never the line's text, which keeps a mistyped password
// out of standard error.
Result<std::vector<Account>> ParseAccounts(std::string_view text) {
  std::vector<Account> accounts;
  std::size_t line_number = 0;
  while (!text.empty()) {
    ++line_number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // When no LF remains the whole rest is consumed, so a last line without a newline is still
    // parsed and the loop then ends.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Drops one CR so CRLF files parse the same; a line holding only "\r" then counts as blank.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    std::optional<Account> account = parseAccount(line);
    if (!account) {
      return Fail("accounts file line " + std::to_string(line_number) +
                  ": expected login:password");
    }
    accounts.push_back(std::move(*account));
  }
  return accounts;
}

Result<Options> ParseOptions(const std::vector<std::string>& args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> inline_value;
    // Only an argument starting with "--" is split, and only at its first "=". The inline part may
    // therefore itself hold "=", as in "--fail=configuration=204". "-h" is never split.
    if (const std::size_t eq = name.find('=');
        name.rfind("--", 0) == 0 && eq != std::string::npos) {
      inline_value = name.substr(eq + 1);
      name.resize(eq);
    }
    // Returns the inline part if there is one. Otherwise it consumes the next argument by
    // advancing i, even one that begins with "--", so that argument is never examined as an
    // option. At the end of the list it yields nullopt.
    const auto value = [&]() -> std::optional<std::string> {
      if (inline_value) return inline_value;
      if (i + 1 < args.size()) return args[++i];
      return std::nullopt;
    };

    // Parsing continues after --help, so a later bad option still fails the whole parse.
    if (name == "--help" || name == "-h") {
      options.help = true;
      continue;
    }
    if (name == "--malformed") {
      // "--malformed key" or "--malformed key=<body>"; an "=" written in the
      // option itself ("--malformed=key") is read the same way.
      std::optional<std::string> route_and_body = value();
      if (!route_and_body) return Fail("--malformed needs a route");
      // The route is the text before the first "=" and the body is everything after it, so
      // key={"private":5} keeps its inner "=" and quotes. With no "=", eq is npos, substr takes
      // the whole text, and the default body is used.
      const std::size_t eq = route_and_body->find('=');
      std::optional<Route> route = parseRoute(std::string_view(*route_and_body).substr(0, eq));
      if (!route) return Fail("--malformed: unknown route (register, key, configuration)");
      options.malformed_body[*route] = eq == std::string::npos ? std::string(kDefaultMalformedBody)
                                                               : route_and_body->substr(eq + 1);
      continue;
    }
    // An unknown name, including a bare positional argument such as "extra", fails here before any
    // following argument is consumed as its value.
    const bool known = name == "--port" || name == "--state-dir" || name == "--base-path" ||
                       name == "--account" || name == "--accounts-file" || name == "--fail" ||
                       name == "--log-requests";
    if (!known) return Fail("unknown option: " + name);
    std::optional<std::string> v = value();
    if (!v) return Fail(name + " needs a value");

    if (name == "--port") {
      std::optional<int> port = parseNumber(*v, 0, 65535);
      if (!port) return Fail("--port: expected a number from 0 to 65535");
      options.port = *port;
    } else if (name == "--state-dir") {
      if (v->empty()) return Fail("--state-dir: empty path");
      options.state_dir = *v;
    } else if (name == "--base-path") {
      options.base_path = normaliseBasePath(*v);
    } else if (name == "--account") {
      std::optional<Account> account = parseAccount(*v);
      if (!account) return Fail("--account: expected login:password");
      options.accounts.push_back(std::move(*account));
    } else if (name == "--accounts-file") {
      // The file is read while options are parsed, so a missing or unreadable file fails the
      // parse. The message names the path but none of the file's content.
      std::optional<std::string> text = ReadWholeFile(*v);
      if (!text) return Fail("--accounts-file: cannot read " + *v);
      Result<std::vector<Account>> accounts = ParseAccounts(*text);
      if (!accounts) return Fail(accounts.error());
      for (Account& account : accounts.value()) options.accounts.push_back(std::move(account));
    } else if (name == "--fail") {
      // With no "=", route and status both stay nullopt and the single error below is given.
      // Otherwise the route must match exactly and the status must lie in 200-599, so "key=99" and
      // "key=600" are refused.
      const std::size_t eq = v->find('=');
      std::optional<Route> route =
          eq == std::string::npos ? std::nullopt : parseRoute(std::string_view(*v).substr(0, eq));
      std::optional<int> status = eq == std::string::npos
                                      ? std::nullopt
                                      : parseNumber(std::string_view(*v).substr(eq + 1), 200, 599);
      if (!route || !status) {
        return Fail("--fail: expected <register|key|configuration>=<status 200-599>");
      }
      options.forced_status[*route] = *status;
    } else if (name == "--log-requests") {
      if (v->empty()) return Fail("--log-requests: empty path");
      options.request_log = *v;
    }
  }
  return options;
}

// Written by hand to match ParseOptions and the Options defaults (8443, .state/local-service, "/",
// [1,2]); a changed default or a new option needs an edit here too.
std::string UsageText() {
  return "Usage: elvano-local-service [options]\n"
         "A local HTTPS stand-in of the backup service, listening on 127.0.0.1 only.\n"
         "\n"
         "  --port <n>                 port to listen on (default 8443; 0 picks a free one)\n"
         "  --state-dir <dir>          certificates and state (default .state/local-service)\n"
         "  --base-path <path>         prefix of every route (default /)\n"
         "  --account <login:password> an account that may register machines (repeatable)\n"
         "  --accounts-file <file>     accounts, one login:password a line\n"
         "  --fail <route>=<status>    answer <status> on that route (register, key,\n"
         "                             configuration)\n"
         "  --malformed <route>[=body] answer success with a malformed body (default [1,2])\n"
         "  --log-requests <file>      append one JSON line per request (no secrets)\n"
         "  --help                     this text\n"
         "\n"
         "On start it prints: listening on https://127.0.0.1:<port><base-path> ca=<file>\n"
         "Clients trust the service through SSL_CERT_FILE=<file>.\n";
}

}  // namespace elvano::localservice
