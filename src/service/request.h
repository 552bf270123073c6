// What the three service requests share: the request URL, the answer's status
// turned into an error code, and a transport failure turned into its code.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/secret.h"
#include "service/credentials.h"
#include "transport/https.h"

namespace elvano::service {

// The compiled-in service base URL followed directly by `path`.
std::string ServiceUrl(std::string_view path);

// 401 gives "ERR_UNAUTHORIZED" whatever the other arguments say; a status in
// `success` passes; any other status gives `prefix` followed by the status in
// decimal ("ERR_KEYS_REQ 500").
Status CheckStatus(int status, std::initializer_list<int> success, std::string_view prefix);

// A request with Basic `credentials`: their secret is copied into the
// request, where it is wiped when the request goes.
transport::HttpRequest RequestWith(const Credentials& credentials);

// Sends `request` once through `send` and returns the answer's body when its
// status is one of `success` (empty unless the request's body_statuses name
// that status). No answer gives the transport code (GetSimplifiedNetError);
// otherwise the error is CheckStatus's, and the body of a refused answer is
// never read. The body may hold a secret and is wiped when dropped.
Result<platform::Secret> Exchange(const transport::HttpsSender& send,
                                  const transport::HttpRequest& request,
                                  std::initializer_list<int> success, std::string_view prefix);

}  // namespace elvano::service
