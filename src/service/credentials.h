// The one credentials type of the service requests: the account's login and
// password for the registration, the machine's login and token (from the
// registration's answer) for the key pair request and the configuration
// upload. The secret is wiped when the credentials are dropped.
#pragma once

#include <string>

#include "platform/secret.h"

namespace elvano::service {

struct Credentials {
  std::string login;
  platform::Secret secret;  // the account password or the machine token
};

}  // namespace elvano::service
