/*
 * Sends the machine registration. The request body comes from getRequestBody, and a failure there
 * returns before anything is sent. The body goes out as a PUT to the machine's service URL with
 * the account's credentials and the JSON headers. service::Exchange accepts 200 or 201 and maps
 * other outcomes to error codes. The answer's fields are decoded into a local response, and the
 * machine's login and token become the returned credentials.
 */
#include "registration/register_machine.h"

#include <utility>

#include "build_config.h"
#include "service/decode.h"
#include "service/request.h"
#include "utils/base64.h"

namespace elvano::registration {
namespace {

// The answer to a registration; Idmac is read but not used.
struct MachineRegistrationResponse {
  std::string Iduser;
  std::string Idmac;
  platform::Secret Token;
};

}  // namespace

Result<MachineCredentials> RegisterMachine(Registration& registration,
                                           const transport::HttpsSender& send,
                                           const SystemInfoProvider& provider) {
  // An empty Context falls back to kDefaultContext, and the result is sent as X-Context.
  const std::string context =
      registration.Context.empty() ? std::string(kDefaultContext) : registration.Context;

  Result<std::string> body = getRequestBody(registration, provider);
  if (!body) return Fail(body.error());

  // The login has passed the login rule, which leaves nothing to escape.
  transport::HttpRequest request;
  request.method = "PUT";
  // A machine name may hold spaces, '#' and accented letters, so it goes into the path as
  // base64url rather than as it stands.
  request.url = service::ServiceUrl("machines/" + registration.Iduser + "/" +
                                    utils::EncodeBase64Url(registration.Idmac));
  request.user = registration.Iduser;
  request.password = registration.Password.str();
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

  // The prefix ends in a space so that the status can follow it, as in "ERR_AUTH_REQ 500".
  Result<std::string> answer = service::Exchange(send, request, {200, 201}, "ERR_AUTH_REQ ");
  if (!answer) return Fail(answer.error());

  MachineRegistrationResponse response;
  if (Status decoded =
          service::DecodeStringFields(answer.value(), {{"iduser", &response.Iduser},
                                                       {"idmac", &response.Idmac},
                                                       {"token", response.Token.buffer()}});
      !decoded) {
    return Fail(decoded.error());
  }
  return MachineCredentials{std::move(response.Iduser), std::move(response.Token)};
}

}  // namespace elvano::registration
