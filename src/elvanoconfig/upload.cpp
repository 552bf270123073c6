// Upload of the service form for the newly registered machine.

#include <string>
#include <utility>

#include "elvanoconfig/config.h"
#include "service/request.h"

namespace elvano::elvanoconfig {

Status SendConfigForm(std::string form, const std::string& login, const std::string& token,
                      const transport::HttpsSender& sender) {
  transport::HttpRequest request;
  request.method = "PATCH";
  request.url = service::ServiceUrl("configuration");
  request.user = login;
  request.password = token;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = std::move(form);  // sent from this buffer, never copied
  // Only 200 is a success, and no answer's body is read: an accepted upload
  // is a success however its body comes, or whether it comes at all.
  Result<std::string> answer = service::Exchange(sender, request, {200}, "ERR_CONF_REQ ");
  if (!answer) return Fail(answer.error());
  return {};
}

}  // namespace elvano::elvanoconfig
