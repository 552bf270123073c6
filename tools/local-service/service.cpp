/*
 * Answers HTTP requests on three routes behind a configurable path prefix, keeps machine records
 * in a Store, and logs each request as one JSON line. Install sends every method and path to
 * Handle, which runs dispatch inside a try block and then logs the resulting response. dispatch
 * strips the base path and picks registerMachine, issueKey or storeConfiguration by method and
 * path, and answers 404 otherwise. Each route handler first lets injected answer with a forced
 * status or a fixed body, then authenticates: registration checks account password digests built
 * in the constructor, and the other routes check machine logins and tokens in the Store. Basic
 * passwords and issued private keys are wiped with OPENSSL_cleanse once used.
 */
#include "service.h"

#include <httplib.h>
#include <openssl/crypto.h>

#include <exception>
#include <optional>

#include "base64.h"
#include "body_checks.h"
#include "credentials.h"
#include "json/writer.h"
#include "openssh_key.h"

namespace elvano::localservice {
namespace {

constexpr std::string_view kMachinesPrefix = "machines/";

// Headers cpp-httplib adds to a request itself; they never came from the client.
bool isSyntheticHeader(std::string_view name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

// Lowers ASCII letters only, without consulting the C locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Strips only spaces and tabs, the optional whitespace HTTP allows around header values.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// "application/json", parameters such as "; charset=utf-8" allowed.
bool isJsonMediaType(std::string_view value) {
  // Compares only the part before the first ";". For example, "Application/JSON ; charset=utf-8"
  // passes, while "application/json-seq" or an absent header, whose value is empty, fails.
  return equalsIgnoringCase(trim(value.substr(0, value.find(';'))), "application/json");
}

// For 204 and 304 only the status is set, so a --fail of 204 sends no JSON error body.
void answer(httplib::Response& response, int status, const std::string& body) {
  response.status = status;
  if (status == 204 || status == 304) return;  // these carry no body
  response.set_content(body, "application/json");
}

// Every error body is {"error": reason}. A 401 also carries a Basic challenge so HTTP clients know
// to send credentials.
void answerError(httplib::Response& response, int status, std::string_view reason) {
  answer(response, status, json::ObjectWriter().String("error", reason).Finish());
  if (status == 401) {
    response.set_header("WWW-Authenticate", "Basic realm=\"elvano-local-service\"");
  }
}

// The missing registration header, or nullopt when all are there.
std::optional<std::string_view> missingRegistrationHeader(const httplib::Request& request) {
  // Checks in a fixed order and reports the first gap, so a request lacking both Accept and
  // Api-Version is reported as missing Accept. Api-Version must be exactly "2.0" after trimming;
  // the last three headers only need to be present, even if empty.
  if (!isJsonMediaType(request.get_header_value("Content-Type"))) return "Content-Type";
  if (!isJsonMediaType(request.get_header_value("Accept"))) return "Accept";
  if (trim(request.get_header_value("Api-Version")) != "2.0") return "Api-Version";
  for (const char* name : {"X-Context", "X-Client-Agent", "X-Client-Version"}) {
    if (!request.has_header(name)) return name;
  }
  return std::nullopt;
}

}  // namespace

// Copies what it needs from options, so the Options object need not outlive the service. Only
// SHA-256 hex digests of account passwords are kept, and a repeated login keeps the last password
// given.
Service::Service(const Options& options, Store& store)
    : base_path_(options.base_path),
      forced_status_(options.forced_status),
      malformed_body_(options.malformed_body),
      store_(store) {
  for (const Account& account : options.accounts) {
    password_digests_[account.login] = Sha256Hex(account.password);
  }
  // Opens the log in append and binary mode, so earlier runs' lines stay and no newline
  // translation happens. An empty path leaves log_ closed, which makes log() a no-op.
  if (!options.request_log.empty()) {
    log_.open(options.request_log, std::ios::app | std::ios::binary);
  }
}

// All six methods share one catch-all pattern, so routing and 404s are decided in dispatch rather
// than by the server.
void Service::Install(httplib::Server& server) {
  const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    Handle(request, response);
  };
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Patch(".*", handler);
  server.Delete(".*", handler);
  server.Options(".*", handler);
}

void Service::Handle(const httplib::Request& request, httplib::Response& response) {
  try {
    dispatch(request, response);
  } catch (const std::exception&) {
    // Discards the partly built response, so no header or body from the failed handler reaches the
    // 500 answer.
    response = httplib::Response();
    answerError(response, 500, "INTERNAL_ERROR");
  }
  // Logs after answering, so 404s, injected answers and errors are recorded with their final
  // status.
  log(request, response);
}

void Service::dispatch(const httplib::Request& request, httplib::Response& response) {
  std::string_view path = request.path;
  // Checks the prefix as plain text. With base path "/api/v2/", a request to "/api/v2" without the
  // trailing slash gets 404.
  if (path.substr(0, base_path_.size()) != base_path_)
    return answerError(response, 404, "NOT_FOUND");
  path.remove_prefix(base_path_.size());

  if (request.method == "PUT" && path.substr(0, kMachinesPrefix.size()) == kMachinesPrefix) {
    path.remove_prefix(kMachinesPrefix.size());
    const std::size_t slash = path.find('/');
    // The rest after "machines/" must be exactly "<account>/<name>", with both parts non-empty and
    // no further slash. For example, "alice/abc" gives account "alice" and name "abc", while
    // "alice/" or "alice/x/y" fall through to 404.
    if (slash != std::string_view::npos && slash > 0 && slash + 1 < path.size() &&
        path.find('/', slash + 1) == std::string_view::npos) {
      return registerMachine(request, response, path.substr(0, slash), path.substr(slash + 1));
    }
  } else if (request.method == "POST" && path == "key") {
    return issueKey(request, response);
  } else if (request.method == "PATCH" && path == "configuration") {
    return storeConfiguration(request, response);
  }
  answerError(response, 404, "NOT_FOUND");
}

// A forced status wins when a route has both a forced status and a malformed body. The malformed
// body is sent with that route's success status, 201 for registration and 200 otherwise. Callers
// check this before authentication, so even unauthenticated requests get the injected answer.
bool Service::injected(Route route, httplib::Response& response) const {
  if (const auto forced = forced_status_.find(route); forced != forced_status_.end()) {
    answerError(response, forced->second, "FORCED");
    return true;
  }
  if (const auto body = malformed_body_.find(route); body != malformed_body_.end()) {
    answer(response, route == Route::kRegister ? 201 : 200, body->second);
    return true;
  }
  return false;
}

void Service::registerMachine(const httplib::Request& request, httplib::Response& response,
                              std::string_view account, std::string_view encoded_name) {
  if (injected(Route::kRegister, response)) return;

  std::optional<BasicCredentials> credentials =
      ParseBasicAuthorization(request.get_header_value("Authorization"));
  // The account in the path must be a known login, must equal the Basic login, and the digest of
  // the given password must match the stored digest.
  const auto known = password_digests_.find(std::string(account));
  const bool authorised = credentials && known != password_digests_.end() &&
                          credentials->login == account &&
                          SecretEquals(Sha256Hex(credentials->password), known->second);
  // The password is wiped right after the check, whether or not it matched.
  if (credentials) OPENSSL_cleanse(credentials->password.data(), credentials->password.size());
  if (!authorised) return answerError(response, 401, "UNAUTHORIZED");

  // Checks run in this order: authentication, then name, then body, then headers. An unauthorised
  // request therefore gets 401 before anything else is examined, and a bad body is reported before
  // a missing header.
  std::optional<std::string> name = DecodeBase64Url(encoded_name);
  if (!name || name->empty()) return answerError(response, 400, "INVALID_MACHINE_NAME");
  Result<RegistrationBody> body = CheckRegistrationBody(request.body);
  if (!body) return answerError(response, 400, body.error());
  if (std::optional<std::string_view> header = missingRegistrationHeader(request)) {
    return answerError(response, 400, "HEADER " + std::string(*header));
  }

  // The reply carries the new machine's login and clear token; the Store keeps only the token's
  // digest. Registering the same account and name again replaces the earlier record.
  Result<MachineCredentials> machine =
      store_.Register(account, *name, body.value().system_info, body.value().target);
  if (!machine) return answerError(response, 500, machine.error());
  answer(response, 201,
         json::ObjectWriter()
             .String("iduser", machine.value().login)
             .String("idmac", *name)
             .String("token", machine.value().token)
             .Finish());
}

// Returns the Basic login when the Store accepts its token, or an empty string, which callers
// answer with 401. A parsed token is wiped either way.
std::string Service::authenticatedMachine(const httplib::Request& request) const {
  std::optional<BasicCredentials> credentials =
      ParseBasicAuthorization(request.get_header_value("Authorization"));
  if (!credentials) return {};
  const bool ok = store_.Authenticate(credentials->login, credentials->password);
  OPENSSL_cleanse(credentials->password.data(), credentials->password.size());
  return ok ? credentials->login : std::string();
}

void Service::issueKey(const httplib::Request& request, httplib::Response& response) {
  if (injected(Route::kKey, response)) return;
  const std::string login = authenticatedMachine(request);
  if (login.empty()) return answerError(response, 401, "UNAUTHORIZED");

  // Generates the key pair before updating the store, so if saving fails the private key is wiped
  // and never sent.
  SshKeyPair pair = GenerateEd25519KeyPair(login);
  if (Status saved = store_.AddPublicKey(login, pair.public_key); !saved) {
    OPENSSL_cleanse(pair.private_key.data(), pair.private_key.size());
    // The machine was replaced by a new registration in the meantime.
    if (saved.error() == "UNKNOWN_MACHINE") return answerError(response, 401, "UNAUTHORIZED");
    return answerError(response, 500, saved.error());
  }
  std::string body = json::ObjectWriter()
                         .String("public", pair.public_key)
                         .String("private", pair.private_key)
                         .Finish();
  answer(response, 200, body);
  OPENSSL_cleanse(body.data(), body.size());
  OPENSSL_cleanse(pair.private_key.data(), pair.private_key.size());
}

void Service::storeConfiguration(const httplib::Request& request, httplib::Response& response) {
  if (injected(Route::kConfiguration, response)) return;
  const std::string login = authenticatedMachine(request);
  if (login.empty()) return answerError(response, 401, "UNAUTHORIZED");
  // Only Content-Type is checked here, and only after authentication, so an unauthenticated
  // request with a bad header still gets 401.
  if (!isJsonMediaType(request.get_header_value("Content-Type"))) {
    return answerError(response, 400, "HEADER Content-Type");
  }
  Result<std::string> form = CheckConfigurationForm(request.body);
  if (!form) return answerError(response, 400, form.error());
  if (Status saved = store_.SetConfiguration(login, form.value()); !saved) {
    // UNKNOWN_MACHINE means the login authenticated but no record with that login remained when
    // the write ran, so it is answered like a failed login.
    if (saved.error() == "UNKNOWN_MACHINE") return answerError(response, 401, "UNAUTHORIZED");
    return answerError(response, 500, saved.error());
  }
  answer(response, 200, "{}");
}

// Logs headers as [name, value] pairs, skipping cpp-httplib's address pseudo-headers and
// Authorization in any letter case. Authorization is reduced to whether it was present and its
// Basic login, or null when it is absent or not Basic.
std::string RequestLogLine(const httplib::Request& request, int status) {
  json::ArrayWriter headers;
  for (const auto& [name, value] : request.headers) {
    if (isSyntheticHeader(name) || equalsIgnoringCase(name, "Authorization")) continue;
    headers.Raw(json::ArrayWriter().String(name).String(value).Finish());
  }
  json::ObjectWriter authorization;
  authorization.Bool("present", request.has_header("Authorization"));
  if (std::optional<BasicCredentials> credentials =
          ParseBasicAuthorization(request.get_header_value("Authorization"))) {
    OPENSSL_cleanse(credentials->password.data(), credentials->password.size());
    authorization.String("basicLogin", credentials->login);
  } else {
    authorization.Raw("basicLogin", "null");
  }
  json::ObjectWriter line;
  line.String("method", request.method)
      .String("path", request.path)
      .Int("status", status)
      .Raw("headers", headers.Finish())
      .Raw("authorization", authorization.Finish())
      .Uint("bodyLength", request.body.size());
  // Only PUT and PATCH bodies, the registration and configuration bodies, are written; other
  // requests appear by body length alone.
  if (request.method == "PUT" || request.method == "PATCH") line.String("body", request.body);
  return line.Finish();
}

// Builds the line outside the lock, so only the write and flush are serialised. Flushing after
// each line means every logged request has reached the file before the next one is handled.
void Service::log(const httplib::Request& request, const httplib::Response& response) {
  if (!log_.is_open()) return;
  const std::string line = RequestLogLine(request, response.status);
  std::lock_guard lock(log_mutex_);
  log_ << line << '\n';
  log_.flush();
}

}  // namespace elvano::localservice
