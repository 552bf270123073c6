/*
 * Registers this machine under an account: it builds the request body from the registration and
 * system information, sends a PUT with the account's credentials and JSON headers, and decodes the
 * 200 or 201 answer into the machine's login and token. A body failure returns before any request
 * is built, so nothing is sent.
 */
#include "service/register_machine.h"

#include <utility>

#include "build_config.h"
#include "service/decode.h"
#include "service/request.h"
#include "utils/base64.h"

namespace elvano::service {
namespace {

// The answer to a registration; Idmac is read but not used.
struct MachineRegistrationResponse {
  std::string Iduser;
  std::string Idmac;
  // Decoded straight into the secret's buffer, so the token never sits in a plain string.
  platform::Secret Token;
};

}  // namespace

Result<Credentials> RegisterMachine(Credentials account, registration::Registration& registration,
                                    const transport::HttpsSender& send,
                                    const SystemInfoProvider& provider) {
  // A local copy keeps an empty registration.Context as it is while the default goes in the
  // header.
  const std::string context = registration.Context.empty()
                                  ? std::string(elvano::registration::kDefaultContext)
                                  : registration.Context;

  Result<std::string> body = getRequestBody(registration, provider);
  if (!body) return body.failure();

  // The login has passed the login rule, which leaves nothing to escape.
  transport::HttpRequest request = RequestWith(account);
  request.method = "PUT";
  request.url =
      ServiceUrl("machines/" + account.login + "/" + utils::EncodeBase64Url(registration.Idmac));
  // Tests read X-Context by its position, fourth, so this order is relied on.
  request.headers = {
      {"Content-Type", "application/json"},
      {"Accept", "application/json"},
      {"Api-Version", "2.0"},
      {"X-Context", context},
      {"X-Client-Agent", "elvanoRegistrationTool"},
      {"X-Client-Version", build::kVersion},
  };
  request.body = std::move(body).value();
  request.body_statuses = {200, 201};

  Result<platform::Secret> answer = Exchange(send, request, {200, 201}, "ERR_AUTH_REQ ");
  if (!answer) return answer.failure();

  MachineRegistrationResponse response;
  // Members absent or null leave their field empty, so a success can return an empty login or
  // token.
  if (Status decoded =
          DecodeStringFields(answer.value().view(), {{"iduser", &response.Iduser},
                                                     {"idmac", &response.Idmac},
                                                     {"token", response.Token.buffer()}});
      !decoded) {
    return decoded.failure();
  }
  return Credentials{std::move(response.Iduser), std::move(response.Token)};
}

}  // namespace elvano::service
