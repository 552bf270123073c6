// HTTPS transport: one request on a new client and connection, HTTP/1.1 only,
// TLS 1.2/1.3 with verification always on, no proxy, gzip answers inflated,
// redirects only to https (credentials kept for the original host), at most
// 10 requests in a row. A URL or Location that URL parsers could read
// differently (userinfo, a backslash, spaces, controls, "%" in the host) fails
// the request; the libraries are given the host, port and path of our parse.
// Bounded against a broken or hostile peer: connecting 30 s, a stalled
// exchange 60 s, the whole request (every redirect included) 120 s, an answer
// body 1 MiB after inflation. The client names itself
// "elvano-registration/<version>" in User-Agent.
// A request body is sent from the caller's buffer, never copied: every request
// of a redirect chain shares it.
// An answer whose status line came is an answer even when the rest then
// breaks off (a connection closed short of the length, a chunked body never
// ended, a body that does not inflate): it comes back with what arrived of
// the body, marked cut, and the caller's decoding decides. A close before the
// status line and the bounds above stay failures.
// libcurl on Linux (curl_linux.cpp), WinHTTP on Windows (winhttp_win32.cpp);
// the rules both share are in rules.h.
#pragma once

#include <cassert>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/secret.h"

namespace elvano::transport {

// The bytes of a request body, held once: every copy of a request (each
// request of a redirect chain, the thread that sends one) shares them, so a
// body of tens of MiB is never copied on its way to the wire. Reads like an
// optional text; empty when the request has no body.
class RequestBody {
 public:
  RequestBody() = default;
  RequestBody(std::nullopt_t) {}
  // Takes the bytes over: pass an rvalue to keep them from being copied.
  RequestBody(std::string bytes) : bytes_(std::make_shared<const std::string>(std::move(bytes))) {}
  RequestBody(const char* bytes) : RequestBody(std::string(bytes)) {}

  bool has_value() const { return bytes_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  const std::string& operator*() const { return *bytes_; }
  const std::string* operator->() const { return bytes_.get(); }
  const std::string& value() const {
    assert(bytes_ != nullptr);
    return *bytes_;
  }
  void reset() { bytes_.reset(); }

  friend bool operator==(const RequestBody& body, std::string_view bytes) {
    return body.has_value() && *body == bytes;
  }

 private:
  std::shared_ptr<const std::string> bytes_;
};

struct HttpRequest {
  std::string method;         // "PUT", "POST", "PATCH"
  std::string url;            // absolute https URL
  std::string user;           // Basic credentials, sent as their bytes, NUL included;
  platform::Secret password;  // an empty pair is sent too ("Basic Og==")
  // Headers set by the caller, names in canonical form ("Api-Version"), in order.
  // A name or value holding CR, LF or NUL fails the request before anything
  // is sent.
  std::vector<std::pair<std::string, std::string>> headers;
  // No body means Content-Length: 0 and nothing sent after the headers.
  RequestBody body;
  // The statuses whose body the caller reads. Any other answer comes back
  // with its status alone: its body is never waited for.
  std::vector<int> body_statuses;
  // Cleared once a redirect took the request away from the original scheme,
  // host and port: the Basic credentials are then no longer sent.
  bool send_credentials = true;
};

// The largest answer body, counted after inflation; a longer one fails the
// request.
inline constexpr std::size_t kMaxBodyBytes = 1024 * 1024;

struct HttpResponse {
  int status = 0;
  // Inflated. It may hold a secret (the machine's token, its private key):
  // wiped when dropped, as every buffer it went through on the way.
  platform::Secret body;
  // The transfer broke off after the head: `body` holds what arrived of it.
  bool cut = false;
};

// What went wrong when no answer was obtained, in the kinds the error codes
// distinguish.
enum class FailureKind {
  Address,          // an address that cannot be used as written
  ResolverConfig,   // the name-resolution settings could not be read
  NameResolution,   // the host name could not be resolved
  InvalidAddress,   // an address of the wrong kind for the operation
  NestedOperation,  // a further network-operation failure nested in the first
  AddressParse,     // text that is not a valid network address
  UnknownNetwork,   // a network type that is not known
  Other,            // refused, reset, TLS, certificate, timeout, redirect loop,
                    // body too long, a header that would break the request, ...
};

struct TransportFailure {
  FailureKind kind = FailureKind::Other;
  bool temporary = false;
  bool timeout = false;
};

using HttpOutcome = std::variant<HttpResponse, TransportFailure>;

// Sends one request on a fresh client. Never throws for network failures.
HttpOutcome SendHttps(const HttpRequest& request);

// How the service client sends; tests pass a fake.
using HttpsSender = std::function<HttpOutcome(const HttpRequest&)>;

}  // namespace elvano::transport
