#include "service/keys.h"

#include <utility>

#include "service/decode.h"
#include "service/request.h"

namespace elvano::service {

Result<KeyPair> GenerateKeys(const std::string& login, const std::string& token,
                             const transport::HttpsSender& send) {
  transport::HttpRequest request;
  request.method = "POST";
  request.url = ServiceUrl("key");
  request.user = login;
  request.password = token;
  request.body_statuses = {200};

  Result<std::string> body = Exchange(send, request, {200}, "ERR_KEYS_REQ ");
  if (!body) return Fail(body.error());

  KeyPair keys;
  if (Status decoded = DecodeStringFields(
          body.value(), {{"Public", &keys.public_key}, {"Private", keys.private_key.buffer()}});
      !decoded) {
    return Fail(decoded.error());
  }
  return keys;
}

}  // namespace elvano::service
