// The part of the HTTPS transport that both systems' halves share: the entry
// point, and the texts of our bounds.
#include <optional>
#include <string>

#include "transport/client.h"
#include "transport/https.h"
#include "transport/trace_events.h"

namespace elvano::transport {

namespace detail {

// A library that cannot be loaded ends the call with a default TransportFailure, traced with its
// text; otherwise FollowRedirects runs the chain through SendOne within limit.
HttpOutcome SendHttpsWithin(const HttpRequest& request, Clock::duration limit) {
  if (const std::optional<std::string> unavailable = LibraryUnavailable()) {
    const TransportFailure failure{};
    TraceFailure(failure, *unavailable);
    return failure;
  }
  return FollowRedirects(request, SendOne, limit);
}

TransportFailure TimeoutFailure(bool name_resolved) {
  // A name never resolved becomes a NameResolution failure marked both temporary and a timeout.
  if (name_resolved) return kTimedOut;
  return {FailureKind::NameResolution, true, true};
}

std::string Within(const std::string& what, std::chrono::seconds bound) {
  // A bound of 30 s turns "connect: no connection" into "connect: no connection within 30 s".
  return what + " within " + std::to_string(bound.count()) + " s";
}

std::string TimeoutReason(bool connected, Clock::time_point deadline) {
  // A passed deadline wins over the connection state, which only picks between the connect and
  // stall reasons.
  if (Clock::now() >= deadline) return kDeadlineReason;
  if (!connected) return Within("connect: no connection", kConnectBound);
  return "stalled: no byte for " + std::to_string(kStallBound.count()) + " s";
}

}  // namespace detail

HttpOutcome SendHttps(const HttpRequest& request) {
  // The whole redirect chain shares the single kRequestLimit.
  return detail::SendHttpsWithin(request, detail::kRequestLimit);
}

}  // namespace elvano::transport
