// What each system's half of the transport (curl_linux.cpp, winhttp_win32.cpp)
// offers besides SendHttps: a bound of the caller's choosing, and how its
// library's error codes become transport failures.
#pragma once

#include "transport/https.h"
#include "transport/rules.h"

namespace elvano::transport::detail {

// SendHttps with another bound on the whole request, for tests of the bound.
HttpOutcome SendHttpsWithin(const HttpRequest& request, Clock::duration limit);

#ifdef _WIN32
// The failure for a WinHTTP error code (the table is in winhttp_win32.cpp).
TransportFailure ClassifyWinHttpError(unsigned long error, bool name_resolved);
#else
// The failure for a libcurl result code (the table is in curl_linux.cpp).
TransportFailure ClassifyCurlResult(int code, bool name_resolved);
#endif

}  // namespace elvano::transport::detail
