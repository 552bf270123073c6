// What each system's half of the transport (curl_linux.cpp, winhttp_win32.cpp)
// offers to the part both share (send.cpp): its library's state and one
// request of a chain; and how its library's error codes become transport
// failures.
#pragma once

#include <optional>
#include <string>

#include "transport/https.h"
#include "transport/rules.h"

namespace elvano::transport::detail {

// SendHttps with another bound on the whole request, for tests of the bound.
HttpOutcome SendHttpsWithin(const HttpRequest& request, Clock::duration limit);

// Why the system's HTTPS library cannot be used (loaded at the first
// request), for the trace; nothing when it can.
std::optional<std::string> LibraryUnavailable();

// One request of a chain through the system's library (a SendOnce), with its
// line in the trace.
SingleOutcome SendOne(const HttpRequest& request, const platform::Secret& authorization,
                      Clock::time_point deadline);

// The failure for a transfer the library timed out: the name lookup's while
// the name was not resolved yet (temporary), else the exchange's (kTimedOut).
TransportFailure TimeoutFailure(bool name_resolved);

// The reason the trace gives for a request ended by the whole request's bound.
inline constexpr const char* kDeadlineReason = "deadline: the whole request's bound was reached";

// Which of our bounds ended a transfer that timed out, for the trace: the
// whole request's once `deadline` has passed, else connecting (kConnectBound)
// while no connection was made, else the stall (kStallBound).
std::string TimeoutReason(bool connected, Clock::time_point deadline);

// "<what> within <bound> s", the text of a bound in the trace's reasons.
std::string Within(const std::string& what, std::chrono::seconds bound);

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
