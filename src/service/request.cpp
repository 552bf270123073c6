/*
 * Builds what every service request shares. ServiceUrl gives the address and RequestWith the Basic
 * credentials. Exchange sends a request once and turns the outcome into the answer's body or an
 * error code: transport failures go through GetSimplifiedNetError and HTTP statuses through
 * CheckStatus.
 */
#include "service/request.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "build_config.h"
#include "service/error_codes.h"
#include "service/net_error.h"

namespace elvano::service {

std::string ServiceUrl(std::string_view path) {
  // Plain concatenation with no separator: ServiceUrl("key") gives the base followed directly by
  // "key".
  std::string url = build::kServiceBaseUrl;
  url += path;
  return url;
}

Status CheckStatus(int status, std::initializer_list<int> success, std::string_view prefix) {
  // Checked before the success list, so 401 fails even when a caller lists it as a success.
  if (status == 401) return Fail(kUnauthorized);
  if (std::find(success.begin(), success.end(), status) != success.end()) return {};
  std::string code(prefix);
  // The prefix carries its own trailing space: "ERR_KEYS_REQ " and 500 give "ERR_KEYS_REQ 500".
  code += std::to_string(status);
  return Fail(std::move(code));
}

transport::HttpRequest RequestWith(const Credentials& credentials) {
  transport::HttpRequest request;
  request.user = credentials.login;
  request.password = credentials.secret;
  return request;
}

Result<platform::Secret> Exchange(const transport::HttpsSender& send,
                                  const transport::HttpRequest& request,
                                  std::initializer_list<int> success, std::string_view prefix) {
  transport::HttpOutcome outcome = send(request);
  if (const auto* failure = std::get_if<transport::TransportFailure>(&outcome)) {
    return GetSimplifiedNetError(*failure);
  }
  transport::HttpResponse& response = std::get<transport::HttpResponse>(outcome);
  if (Status status = CheckStatus(response.status, success, prefix); !status) {
    return status.failure();
  }
  // The body is moved out of the local outcome rather than copied.
  return std::move(response.body);
}

}  // namespace elvano::service
