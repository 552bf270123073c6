// Turns a transport failure (no answer obtained) into its short error code:
// "DNS_ERROR", "DNS_ERROR_TEMPORARY_TIMEOUT", "UNKNOWN_NET_ERROR", ...
#pragma once

#include <string>

#include "common/result.h"
#include "transport/https.h"

namespace elvano::service {

Error GetSimplifiedNetError(const transport::TransportFailure& failure);

// The code followed by "_TEMPORARY" and then "_TIMEOUT" as the failure reports them.
std::string getNetErrorMsg(const transport::TransportFailure& failure, std::string code);

}  // namespace elvano::service
