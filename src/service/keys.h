// The machine's SSH key pair, fetched from the service with the machine's own
// credentials (never the account's).
#pragma once

#include <string>

#include "common/result.h"
#include "platform/secret.h"
#include "service/credentials.h"
#include "transport/https.h"

namespace elvano::service {

struct KeyPair {
  std::string public_key;        // member "public"
  platform::Secret private_key;  // member "private", wiped when dropped
};

// POST <base>key with the machine's Basic credentials, no other header and
// no body. 200 decodes {"public", "private"} (texts returned exactly as
// decoded); 401 gives "ERR_UNAUTHORIZED"; any other status, 201 included,
// "ERR_KEYS_REQ <status>"; an undecodable body "PARSE_ERROR"; no answer the
// transport code.
// The answer's body is wiped once decoded.
Result<KeyPair> GenerateKeys(const Credentials& machine,
                             const transport::HttpsSender& send = transport::SendHttps);

}  // namespace elvano::service
