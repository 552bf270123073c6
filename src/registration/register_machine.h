// The registration request: enrols this machine under the account and returns
// the machine's own credentials.
#pragma once

#include <string>

#include "common/result.h"
#include "registration/registration.h"
#include "registration/request_body.h"
#include "sysinfo/system_info.h"
#include "transport/https.h"

namespace elvano::registration {

// What the service answers: the machine's own login (not the account login)
// and its token.
struct MachineCredentials {
  std::string login;
  platform::Secret token;  // wiped when dropped
};

// PUT <base>machines/<Iduser>/<base64url(Idmac)> with the account's Basic
// credentials, the JSON headers and the body of getRequestBody. 200 and 201
// decode {"iduser", "idmac", "token"}; 401 gives "ERR_UNAUTHORIZED"; any other
// status "ERR_AUTH_REQ <status>"; an undecodable body "PARSE_ERROR"; no answer
// the transport code. "SYSTEM_INFO_ERROR" sends nothing. May set an empty Type
// to "workstation".
Result<MachineCredentials> RegisterMachine(
    Registration& registration, const transport::HttpsSender& send = transport::SendHttps,
    const SystemInfoProvider& provider = sysinfo::GetSystemInfo);

}  // namespace elvano::registration
