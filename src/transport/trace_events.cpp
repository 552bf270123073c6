/*
 * Turns the transport's lookups, requests, redirects and failures into trace::Event records by
 * chaining Str, Int, Bool and Ms fields onto each. Lookup, request and redirect events are built
 * only while trace::On() is true. URLs go through TraceUrl, header names are written without their
 * values, and credentials appear only as a boolean. FailureKindName and LookupAnswerName turn enum
 * values into fixed lowercase names for these events.
 */
#include "transport/trace_events.h"

#include "trace/trace.h"

namespace elvano::transport::detail {

std::string TraceUrl(std::string_view url) {
  std::optional<Target> target = ParseTarget(url);
  // An unparsable URL gives an empty string; otherwise the path is cut at its first '?', so a path
  // "/a?k=v" is formatted as "/a".
  if (!target) return {};
  if (const auto query = target->path.find('?'); query != std::string::npos) {
    target->path.erase(query);
  }
  return TargetUrl(*target);
}

const char* FailureKindName(FailureKind kind) {
  switch (kind) {
    case FailureKind::Address:
      return "address";
    case FailureKind::ResolverConfig:
      return "resolver_config";
    case FailureKind::NameResolution:
      return "name_resolution";
    case FailureKind::InvalidAddress:
      return "invalid_address";
    case FailureKind::NestedOperation:
      return "nested_operation";
    case FailureKind::AddressParse:
      return "address_parse";
    case FailureKind::UnknownNetwork:
      return "unknown_network";
    case FailureKind::Other:
      break;
  }
  // Other and any value no case matches reach this return after the switch.
  return "other";
}

const char* LookupAnswerName(platform::LookupAnswer answer) {
  using platform::LookupAnswer;
  switch (answer) {
    case LookupAnswer::Found:
      return "found";
    case LookupAnswer::NoSuchName:
      return "no_such_name";
    case LookupAnswer::Passing:
      return "passing";
    case LookupAnswer::TimedOut:
      return "timed_out";
    case LookupAnswer::Failed:
      break;
  }
  // Failed and any value no case matches come out as "failed".
  return "failed";
}

void TraceLookup(std::string_view host, const platform::NameLookup& found, double took_ms) {
  if (!trace::On()) return;
  trace::Event event("lookup");
  event.Str("host", host)
      .Str("answer", LookupAnswerName(found.answer))
      .Int("addresses", static_cast<std::int64_t>(found.addresses.size()))
      .Ms("ms", took_ms);
  // The resolver's code and reason are written only for an answer other than Found.
  if (found.answer != platform::LookupAnswer::Found) {
    event.Int("code", found.code).Str("reason", found.reason);
  }
}

void TraceRequest(std::string_view library, const HttpRequest& request,
                  const RequestReport& report) {
  if (!trace::On()) return;
  std::string names;
  for (const auto& header : request.headers) {
    // Names are joined with a comma before each but the first: headers Accept and User-Agent give
    // "Accept,User-Agent".
    if (!names.empty()) names += ',';
    names += header.first;
  }
  trace::Event event("request");
  event.Str("library", library)
      .Str("method", request.method)
      .Str("url", TraceUrl(request.url))
      .Str("headers", names)
      .Bool("credentials", request.send_credentials)
      .Int("status", report.status)
      .Int("received_bytes", static_cast<std::int64_t>(report.received_bytes))
      .Int("sent_bytes", static_cast<std::int64_t>(report.sent_bytes));
  const std::pair<const char*, double> timings[] = {{"lookup_ms", report.lookup_ms},
                                                    {"connect_ms", report.connect_ms},
                                                    {"tls_ms", report.tls_ms},
                                                    {"first_byte_ms", report.first_byte_ms},
                                                    {"total_ms", report.total_ms}};
  for (const auto& [key, value] : timings) {
    // A negative timing marks a phase not reached and is left out rather than written as -1.
    if (value >= 0) event.Ms(key, value);
  }
  // The library's error fields appear only when it failed; the system error and reason only when
  // they are not empty.
  if (report.library_failed) {
    event.Int("error_code", report.library_code)
        .Str("error_text", report.library_text)
        .Str("error_detail", report.library_detail);
  }
  if (!report.system_error.empty()) event.Str("system_error", report.system_error);
  if (!report.reason.empty()) event.Str("reason", report.reason);
}

void TraceRedirect(std::string_view from, std::string_view to, int status, bool credentials) {
  if (!trace::On()) return;
  // Both ends pass through TraceUrl, so neither URL's query reaches the trace.
  trace::Event("redirect")
      .Str("from", TraceUrl(from))
      .Str("to", TraceUrl(to))
      .Int("status", status)
      .Bool("credentials", credentials);
}

void TraceFailure(const TransportFailure& failure, std::string_view reason) {
  trace::Event event("transport_failure");
  event.Str("kind", FailureKindName(failure.kind))
      .Bool("temporary", failure.temporary)
      .Bool("timeout", failure.timeout);
  if (!reason.empty()) event.Str("reason", reason);
}

}  // namespace elvano::transport::detail
