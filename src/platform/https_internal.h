// Pieces of the HTTPS transport shared by the libcurl and WinHTTP halves:
// header-name canonicalisation, URL reference resolution and the redirect
// loop. Both halves send each request of a redirect chain on a fresh client
// that never follows redirects itself, so the rules below hold on both.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/https.h"

namespace elvano::platform::https_detail {

// The number of requests sent in a row; a redirect answer to the last one is
// a failure.
inline constexpr int kMaxRequests = 10;

// "api-VERSION" -> "Api-Version": the first letter and each letter after a
// hyphen upper case, the others lower case.
std::string CanonicalHeaderName(std::string_view name);

// Scheme, host and port of an absolute URL, for comparing where a request
// goes. Scheme and host in lower case; the port defaults from the scheme.
struct Origin {
  std::string scheme;
  std::string host;  // without the brackets of an IPv6 literal
  int port = 0;
  bool operator==(const Origin&) const = default;
};
std::optional<Origin> ParseOrigin(std::string_view url);

// Resolves a Location value against the URL of the request it answered
// (RFC 3986, section 5.2) and drops any fragment. Empty when the base is not
// an absolute URL.
std::string ResolveReference(std::string_view base, std::string_view reference);

// What one request on a fresh client brought back.
struct SingleAnswer {
  int status = 0;
  std::string body;      // inflated
  std::string location;  // the Location header as sent, empty when absent
};
using SingleOutcome = std::variant<SingleAnswer, TransportFailure>;
using SendOnce = std::function<SingleOutcome(const HttpRequest&)>;

// Sends the request and follows redirect answers (301, 302, 303, 307, 308
// with a Location) through send_once:
// - only to https URLs; a redirect elsewhere is a failure;
// - the Basic credentials go only to the scheme, host and port of the
//   original URL;
// - 303 (any method but GET/HEAD) and 301/302 after a POST continue as a GET
//   without body and without Content-Type; other redirects repeat the method
//   and the body;
// - at most kMaxRequests requests; a redirect answer to the last one is a
//   failure.
// Caller header names are put in canonical form.
HttpOutcome FollowRedirects(const HttpRequest& request, const SendOnce& send_once);

#ifdef _WIN32
// The failure for a WinHTTP error code (the table is in https_win32.cpp).
TransportFailure ClassifyWinHttpError(unsigned long error, bool name_resolved);
#else
// The failure for a libcurl result code (the table is in https_posix.cpp).
TransportFailure ClassifyCurlResult(int code, bool name_resolved);
#endif

}  // namespace elvano::platform::https_detail
