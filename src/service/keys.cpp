/*
 * Fetches the machine's key pair: a bodiless POST to the key address with the machine's
 * credentials, whose 200 answer body is decoded into the public text and the private secret.
 */
#include "service/keys.h"

#include <utility>

#include "service/decode.h"
#include "service/request.h"

namespace elvano::service {

Result<KeyPair> GenerateKeys(const Credentials& machine, const transport::HttpsSender& send) {
  transport::HttpRequest request = RequestWith(machine);
  request.method = "POST";
  request.url = ServiceUrl("key");
  request.body_statuses = {200};

  Result<platform::Secret> body = Exchange(send, request, {200}, "ERR_KEYS_REQ ");
  if (!body) return body.failure();

  KeyPair keys;
  // Private goes straight into the secret's buffer; lower-case member names reach these fields by
  // case folding.
  if (Status decoded = DecodeStringFields(
          body.value().view(),
          {{"Public", &keys.public_key}, {"Private", keys.private_key.buffer()}});
      !decoded) {
    return decoded.failure();
  }
  return keys;
}

}  // namespace elvano::service
