// Upload of the service form for the newly registered machine.
#include "service/upload.h"

#include <string>
#include <utility>

#include "service/request.h"

namespace elvano::service {

Status SendConfigForm(std::string form, const Credentials& machine,
                      const transport::HttpsSender& sender) {
  transport::HttpRequest request = RequestWith(machine);
  request.method = "PATCH";
  request.url = ServiceUrl("configuration");
  request.headers = {{"Content-Type", "application/json"}};
  request.body = std::move(form);  // sent from this buffer, never copied
  // Only 200 is a success, and no answer's body is read: an accepted upload
  // is a success however its body comes, or whether it comes at all.
  Result<platform::Secret> answer = Exchange(sender, request, {200}, "ERR_CONF_REQ ");
  if (!answer) return answer.failure();
  return {};
}

}  // namespace elvano::service
