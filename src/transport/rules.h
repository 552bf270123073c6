// The rules of the HTTPS transport that the libcurl and WinHTTP halves share,
// free of either library: header-name canonicalisation, URL parsing and
// reference resolution, the credentials and redirect rules, the deadlines.
// Both halves send each request of a redirect chain on a fresh client that
// never follows redirects itself, so the rules below hold on both.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/name_lookup.h"
#include "platform/secret.h"
#include "transport/https.h"

namespace elvano::transport::detail {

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

// Where one request goes, as this transport alone reads the URL: the decision
// to send the credentials and the connection that carries them both come
// from it, and neither library is handed a URL of its own to read.
struct Target {
  Origin origin;
  std::string path;  // path and query, from "/"; the fragment dropped
  bool operator==(const Target&) const = default;
};

// True when parsers could disagree on where a URL (or a reference) leads:
// any space, control character, DEL or backslash in it, or an "@" or "%"
// before the first "/" after its "//" (userinfo, an encoded host, or an
// authority that a lax parser would run on past a "?", "#" or ";").
bool IsAmbiguousUrl(std::string_view url);

// The target of an absolute URL; empty when the URL is ambiguous (above) or
// not of the one plain form: a scheme, "//", a host of letters, digits, ".",
// "-" and "_" or a bracketed IPv6 literal of hex digits, ":" and "." (no zone),
// an optional port of 1 to 65535, then the path. Bytes above 0x7F in the path
// are percent-encoded and dot segments removed.
std::optional<Target> ParseTarget(std::string_view url);

// The URL of a target in its plain form: "https://host[:port]/path?query",
// lower case, the port only when it is not the scheme's own. Parsing it gives
// the same target back.
std::string TargetUrl(const Target& target);

// The origin of ParseTarget(url).
std::optional<Origin> ParseOrigin(std::string_view url);

// A header field's value as HTTP defines it: without the spaces and tabs
// around it ("Location:  /x \t" is "/x"), nor what is left of a line end.
std::string_view FieldValue(std::string_view raw);

// True for the versions of the one protocol spoken, "HTTP/1.0" and
// "HTTP/1.1": a status line of any other version is not an answer.
bool IsHttp1Version(std::string_view version);

// True when a Content-Encoding value names the one coding asked for, gzip
// (any letter case, blanks around it): such a body is inflated. Any other
// value, a list of codings included, is not decoded: the body is read as it
// came.
bool IsAskedCoding(std::string_view content_encoding);

// Resolves a Location value against the URL of the request it answered
// (RFC 3986, section 5.2) and drops any fragment. Empty when the base is not
// an absolute URL.
std::string ResolveReference(std::string_view base, std::string_view reference);

// The bound on a whole request, every redirect included.
inline constexpr std::chrono::seconds kRequestLimit{120};
// The bounds of one request of it: connecting (the TLS handshake included
// where the library lets it be bounded), and an exchange where no byte moves.
inline constexpr std::chrono::seconds kConnectBound{30};
inline constexpr std::chrono::seconds kStallBound{60};

using Clock = std::chrono::steady_clock;

// What one request on a fresh client brought back.
struct SingleAnswer {
  int status = 0;
  platform::SecretText body;  // inflated; empty unless the status is one of body_statuses
  std::string location;       // the Location header as sent, empty when absent
  bool cut = false;           // the body broke off: `body` is what arrived of it
};
using SingleOutcome = std::variant<SingleAnswer, TransportFailure>;
// Sends one request; the exchange must be over by `deadline`. `authorization`
// is the Authorization value of the whole chain, sent when the request's
// send_credentials says so; the request itself no longer holds the password.
using SendOnce = std::function<SingleOutcome(
    const HttpRequest&, const platform::Secret& authorization, Clock::time_point deadline)>;

// The failure of a request that ran out of time once the name was resolved.
inline constexpr TransportFailure kTimedOut{FailureKind::Other, false, true};

// "elvano-registration/<version>".
std::string UserAgent();

// "Basic " and the padded standard base64 of user, ":" and password, all
// bytes kept; no copy of the password or of the value is left behind.
platform::Secret BasicAuthorization(std::string_view user, std::string_view password);

// True when no header name or value holds CR, LF or NUL.
bool HeadersAreSafe(const HttpRequest& request);

// True when the body of an answer with this status is to be read.
bool WantsBody(const HttpRequest& request, int status);

// Time left until `deadline`, in whole milliseconds, at least 1 (0 would mean
// "no limit" to both clients).
long RemainingMs(Clock::time_point deadline);

// Sends the request and follows redirect answers (301, 302, 303, 307, 308
// with a Location) through send_once:
// - the Location is its FieldValue; an empty one is no Location;
// - each request goes to TargetUrl(ParseTarget(url)), which both halves take
//   apart with ParseTarget again; a URL or a Location that is ambiguous or
//   not of the plain form fails the request before anything is sent there;
// - only to https URLs; a redirect elsewhere is a failure;
// - the Basic credentials go only to the scheme, host and port of the
//   original URL;
// - 303 (any method but GET/HEAD) and 301/302 after a POST continue as a GET
//   without body and without Content-Type; other redirects repeat the method
//   and the body;
// - at most kMaxRequests requests; a redirect answer to the last one is a
//   failure.
// - the whole chain ends within `limit`: each request is given what is left,
//   and none is started once it is spent.
// The Authorization value is built once, before the first request, and
// handed to each request of the chain; the requests carry no password.
// Caller header names are put in canonical form; a header holding CR, LF or
// NUL fails the request before anything is sent. Redirect answers are never
// read beyond their head.
HttpOutcome FollowRedirects(const HttpRequest& request, const SendOnce& send_once,
                            Clock::duration limit = kRequestLimit);

// The failure for the name lookup of a request (LookUpName) that did not
// find the host, or found it a moment before the client's own lookup failed
// (Found: a passing failure): a name that does not exist is not temporary; a
// passing failure (no name server reachable) is temporary; a lookup that
// timed out is temporary and a timeout.
TransportFailure ClassifyLookup(platform::LookupAnswer answer);

}  // namespace elvano::transport::detail
