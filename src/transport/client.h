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

// What libcurl's SSL context callback does to each new OpenSSL context (an
// SSL_CTX*): OpenSSL's default trust paths, and SSL_OP_CLEANSE_PLAINTEXT.
// False when the trust paths cannot be set. Loads the libraries first.
bool PrepareSslContext(void* ssl_ctx);
#endif

}  // namespace elvano::transport::detail
