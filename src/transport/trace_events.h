// What the transport writes to the support trace (trace/trace.h): each name
// lookup, each request of a chain with its timings and bytes, each redirect
// hop, and each failure with the library's own code and text and the reason
// when this transport decided it. Never a credential: headers are named, not
// written, the Basic credentials only as "credentials": true or false, no
// body, and URLs as scheme, host, port and path (the plain form of our own
// parse, which holds no user info; the query left out).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/name_lookup.h"
#include "transport/https.h"
#include "transport/rules.h"

namespace elvano::transport::detail {

// What one request of a chain did, as each half measures it.
struct RequestReport {
  int status = 0;                    // 0: no answer
  std::uint64_t received_bytes = 0;  // answer body bytes taken in, after inflation
  std::uint64_t sent_bytes = 0;      // request head and body
  // Milliseconds from the start of the request (its name lookup included) to
  // the end of each phase: name lookup, TCP connect, TLS handshake, first
  // byte of the answer, the end. Negative: the phase was not reached.
  double lookup_ms = -1;
  double connect_ms = -1;
  double tls_ms = -1;
  double first_byte_ms = -1;
  double total_ms = -1;
  // The library's own failure: its code, its text for that code, and what
  // else it said (libcurl's error buffer, the WinHTTP call that failed).
  bool library_failed = false;
  std::int64_t library_code = 0;
  std::string library_text;
  std::string library_detail;
  // The system's error behind it, when the library tells (a refused or reset
  // connection: "Connection refused").
  std::string system_error;
  // Why this transport ended the request, when it decided it ("answer body
  // over 1 MiB", "stalled: no byte for 60 s", ...).
  std::string reason;
};

// "https://host[:port]/path" of a URL, without the query; empty when the URL
// is not of the plain form.
std::string TraceUrl(std::string_view url);

// The name lookup of a request: host, answer, addresses found, the resolver's
// code and text, how long it took.
void TraceLookup(std::string_view host, const platform::NameLookup& found, double took_ms);

// One request of a chain, by the half that sent it ("libcurl", "WinHTTP").
void TraceRequest(std::string_view library, const HttpRequest& request,
                  const RequestReport& report);

// A redirect answer followed: from, to, status, and whether the credentials
// go to the next request.
void TraceRedirect(std::string_view from, std::string_view to, int status, bool credentials);

// The failure a chain ends with, in the kinds the error codes tell apart,
// and this transport's reason when it decided it.
void TraceFailure(const TransportFailure& failure, std::string_view reason);

// "address", "name_resolution", ..., "other".
const char* FailureKindName(FailureKind kind);

// "found", "no_such_name", "passing", "timed_out", "failed".
const char* LookupAnswerName(platform::LookupAnswer answer);

}  // namespace elvano::transport::detail
