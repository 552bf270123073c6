// Upload of the service form for the newly registered machine.

#include <string>
#include <variant>

#include "build_config.h"
#include "elvanoconfig/config.h"
#include "utils/net_error.h"

namespace elvano::elvanoconfig {

Status SendConfigForm(const std::string& form, const std::string& login, const std::string& token,
                      const platform::HttpsSender& sender) {
  platform::HttpRequest request;
  request.method = "PATCH";
  request.url = std::string(build::kServiceBaseUrl) + "configuration";
  request.user = login;
  request.password = token;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = form;

  const platform::HttpOutcome outcome = sender(request);
  if (const auto* failure = std::get_if<platform::TransportFailure>(&outcome)) {
    return utils::GetSimplifiedNetError(*failure);
  }
  const int status = std::get<platform::HttpResponse>(outcome).status;
  if (status == 200) return {};
  if (status == 401) return Fail("ERR_UNAUTHORIZED");
  return Fail("ERR_CONF_REQ " + std::to_string(status));
}

}  // namespace elvano::elvanoconfig
