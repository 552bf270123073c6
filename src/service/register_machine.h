// The registration request: enrols this machine under the account and returns
// the machine's own credentials.
#pragma once

#include <string>

#include "common/result.h"
#include "registration/registration.h"
#include "service/credentials.h"
#include "service/request_body.h"
#include "sysinfo/system_info.h"
#include "transport/https.h"

namespace elvano::service {

// PUT <base>machines/<login>/<base64url(Idmac)> with the account's Basic
// credentials `account` (the request's Iduser and Password, taken out of it by
// the caller: the password's last use; they are wiped when the call returns), the JSON headers and
// the body of getRequestBody. 200 and 201 decode {"iduser", "idmac", "token"} into the machine's
// credentials (its own login, not the account's, and its token; the answer's body is wiped once
// decoded); 401 gives "ERR_UNAUTHORIZED"; any other
// status "ERR_AUTH_REQ <status>"; an undecodable body "PARSE_ERROR"; no answer
// the transport code. "SYSTEM_INFO_ERROR" sends nothing. May set an empty Type
// to "workstation".
Result<Credentials> RegisterMachine(Credentials account, registration::Registration& registration,
                                    const transport::HttpsSender& send = transport::SendHttps,
                                    const SystemInfoProvider& provider = sysinfo::GetSystemInfo);

}  // namespace elvano::service
