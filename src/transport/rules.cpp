/*
 * Holds the rules both transports share: turning a URL into a normalised origin and path,
 * resolving a Location against the current URL, checking and shaping headers, and driving a
 * redirect chain. FollowRedirects is the entry point. It parses the caller's URL once, builds the
 * Authorization value once, and then loops, handing a copy of the current request to the given
 * send_once together with one deadline that covers the whole chain. Each redirect answer is
 * screened with IsAmbiguousUrl, resolved with ResolveReference, parsed again with ParseTarget and
 * rebuilt with TargetUrl before the next send.
 */
#include "transport/rules.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <utility>

#include "build_config.h"
#include "transport/trace_events.h"
#include "utils/base64.h"

namespace elvano::transport::detail {

namespace {

// The cast to unsigned char keeps bytes above 0x7F in the range std::tolower and std::toupper
// accept; a negative char would be undefined.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// The sizes are compared first, so std::equal never reads past the end of b.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

// The five components of a URI reference (RFC 3986, appendix B).
struct Parts {
  std::optional<std::string> scheme;
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
};

Parts split(std::string_view s) {
  Parts p;
  if (const auto hash = s.find('#'); hash != std::string_view::npos) s = s.substr(0, hash);
  const auto colon = s.find(':');
  if (colon != std::string_view::npos && colon > 0 &&
      std::isalpha(static_cast<unsigned char>(s[0]))) {
    const std::string_view candidate = s.substr(0, colon);
    const bool valid = std::all_of(candidate.begin(), candidate.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
    if (valid) {
      p.scheme = std::string(candidate);
      s.remove_prefix(colon + 1);
    }
  }
  if (s.starts_with("//")) {
    s.remove_prefix(2);
    // The fragment is already gone, so the authority ends at the first '/' or '?', or at the end
    // of the text when neither appears.
    const auto end = std::min(s.find_first_of("/?"), s.size());
    p.authority = std::string(s.substr(0, end));
    s.remove_prefix(end);
  }
  const auto question = s.find('?');
  if (question != std::string_view::npos) {
    p.query = std::string(s.substr(question + 1));
    s = s.substr(0, question);
  }
  p.path = std::string(s);
  return p;
}

// RFC 3986, section 5.2.4.
std::string removeDotSegments(std::string_view in) {
  std::string out;
  while (!in.empty()) {
    // Example trace of "/a/./b/../c": "/a" is appended, "/./" shrinks to "/", "/b" is appended,
    // then "/../c" becomes "/c" and drops "/b", and "/c" is appended, giving "/a/c".
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      const auto last = out.rfind('/');
      out.erase(last == std::string::npos ? 0 : last);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // The search starts at 1, so a leading slash stays with its segment.
      const auto next = in.find('/', 1);
      const auto len = next == std::string_view::npos ? in.size() : next;
      out.append(in.substr(0, len));
      in.remove_prefix(len);
    }
  }
  return out;
}

// Any other scheme gets 0, which ParseTarget rejects unless a port is written explicitly.
int defaultPort(std::string_view scheme) {
  return scheme == "https" ? 443 : scheme == "http" ? 80 : 0;
}

// Bytes above 0x7F as %XX; the rest as they are.
std::string percentEncodeHighBytes(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    }
  }
  return out;
}

// 300, 304 and 305 are not in the list, so they come back as ordinary answers.
bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool breaksHeaderLine(std::string_view text) {
  // The view is given a length of 3 so that the NUL is part of the set; a bare literal would end
  // at it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

std::string UserAgent() { return std::string("elvano-registration/") + build::kVersion; }

// The value is sized up front to the prefix plus the encoded size of "user:password", then written
// in place.
platform::Secret BasicAuthorization(std::string_view user, std::string_view password) {
  // Both texts are sized ahead, so neither moves (and leaves a copy) as it fills.
  platform::SecretText pair;
  pair.reserve(user.size() + 1 + password.size());
  pair.append(user).append(1, ':').append(password);
  constexpr std::string_view kScheme = "Basic ";
  platform::SecretText value(kScheme.size() + utils::Base64Size(pair.size()), '\0');
  kScheme.copy(value.data(), kScheme.size());
  utils::WriteBase64(value.data() + kScheme.size(), pair);
  return platform::Secret(std::move(value));
}

bool HeadersAreSafe(const HttpRequest& request) {
  // A single header with a bad name or value refuses the whole request.
  return std::none_of(request.headers.begin(), request.headers.end(), [](const auto& header) {
    return breaksHeaderLine(header.first) || breaksHeaderLine(header.second);
  });
}

bool WantsBody(const HttpRequest& request, int status) {
  // An empty list means that no status has its body read.
  return std::find(request.body_statuses.begin(), request.body_statuses.end(), status) !=
         request.body_statuses.end();
}

long RemainingMs(Clock::time_point deadline) {
  // Rounding up turns 0.3 ms left into 1. The clamp means an expired deadline still yields 1,
  // never 0 or a negative value.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 1 ? 1 : static_cast<long>(left);
}

TransportFailure ClassifyLookup(platform::LookupAnswer answer) {
  using platform::LookupAnswer;
  // Every lookup answer gives NameResolution; only the temporary and timeout flags differ.
  // TimedOut sets both flags; NoSuchName and Failed set neither.
  switch (answer) {
    case LookupAnswer::Found:  // failed a moment ago: a passing failure
    case LookupAnswer::Passing:
      return {FailureKind::NameResolution, true, false};
    case LookupAnswer::TimedOut:
      return {FailureKind::NameResolution, true, true};
    case LookupAnswer::NoSuchName:
    case LookupAnswer::Failed:
      break;
  }
  // Also catches any value outside the listed cases.
  return {FailureKind::NameResolution, false, false};
}

std::string_view FieldValue(std::string_view raw) {
  // CR and LF too: libcurl (7.88) leaves the CR of the line end on an empty
  // value.
  constexpr std::string_view kAround = " \t\r\n";
  const auto first = raw.find_first_not_of(kAround);
  // A value made only of blanks gives an empty view.
  if (first == std::string_view::npos) return {};
  // The length runs from the first to the last non-blank, inclusive, so " gzip\r" gives "gzip".
  return raw.substr(first, raw.find_last_not_of(kAround) - first + 1);
}

bool IsHttp1Version(std::string_view version) {
  // Only the exact strings match; "HTTP/2" is not accepted.
  return version == "HTTP/1.0" || version == "HTTP/1.1";
}

bool IsAskedCoding(std::string_view content_encoding) {
  // " GZIP " matches, but a list such as "gzip, br" does not.
  return equalsIgnoreCase(FieldValue(content_encoding), "gzip");
}

std::string CanonicalHeaderName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  bool upper_next = true;
  for (const char c : name) {
    out.push_back(upper_next ? upper(c) : lower(c));
    // Only the first letter and each letter after '-' are raised, so "content-TYPE" gives
    // "Content-Type".
    upper_next = c == '-';
  }
  return out;
}

bool IsAmbiguousUrl(std::string_view url) {
  if (std::any_of(url.begin(), url.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        // Every byte up to 0x20 (NUL, the controls and space), DEL and the backslash make the URL
        // ambiguous.
        return b <= 0x20 || b == 0x7F || c == '\\';
      })) {
    return true;
  }
  // Past the scheme, if any, to the "//" that opens an authority.
  std::string_view rest = url;
  // A colon ends a scheme only if no '/', '?' or '#' comes before it, so "/a:b" is read as having
  // no scheme.
  if (const auto colon = rest.find(':');
      colon != std::string_view::npos &&
      rest.substr(0, colon).find_first_of("/?#") == std::string_view::npos) {
    rest.remove_prefix(colon + 1);
  }
  if (!rest.starts_with("//")) return false;
  rest.remove_prefix(2);
  // Up to the first "/", not to "?" or "#": a parser that ends the authority
  // later than this one would find userinfo or an encoded host there.
  const std::string_view lax = rest.substr(0, rest.find('/'));
  return lax.find_first_of("@%") != std::string_view::npos;
}

std::optional<Target> ParseTarget(std::string_view url) {
  // Run before split, so userinfo and encoded hosts never reach the host checks below.
  if (IsAmbiguousUrl(url)) return std::nullopt;
  const Parts p = split(url);
  // A relative reference has no scheme or authority and fails here.
  if (!p.scheme || !p.authority) return std::nullopt;
  Target t;
  Origin& o = t.origin;
  std::transform(p.scheme->begin(), p.scheme->end(), std::back_inserter(o.scheme), lower);
  const std::string_view authority = *p.authority;
  std::string_view host = authority;
  std::string_view port;
  bool has_port = false;
  // A bracketed host must hold a ':' and only hex digits, ':' and '.'. For example "[::1]:8443"
  // gives host "::1" and port "8443".
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      has_port = true;
      port = after.substr(1);
    }
    const bool literal =
        host.find(':') != std::string_view::npos &&
        std::all_of(host.begin(), host.end(), [](char c) {
          return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
        });
    if (!literal) return std::nullopt;
  } else {
    // The first colon splits off the port, so "h:1:2" gives port "1:2", which then fails the digit
    // check.
    if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      has_port = true;
      port = authority.substr(colon + 1);
    }
    // Only ASCII letters, digits, '.', '-' and '_' pass, so a name with bytes above 0x7F is
    // refused.
    const bool name = std::all_of(host.begin(), host.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
    });
    if (!name) return std::nullopt;
  }
  if (host.empty()) return std::nullopt;
  std::transform(host.begin(), host.end(), std::back_inserter(o.host), lower);
  if (!has_port || port.empty()) {
    o.port = defaultPort(o.scheme);
    if (o.port == 0) return std::nullopt;
  } else {
    // Five digits at most keep the value below 100000 before the range check. "0" fails that
    // check, while "00443" gives 443.
    const bool digits = port.size() <= 5 && std::all_of(port.begin(), port.end(), [](char c) {
                          return std::isdigit(static_cast<unsigned char>(c));
                        });
    if (!digits) return std::nullopt;
    std::from_chars(port.data(), port.data() + port.size(), o.port);
    if (o.port < 1 || o.port > 65535) return std::nullopt;
  }
  std::string path = removeDotSegments(p.path);
  if (path.empty()) path = "/";
  if (p.query) path += "?" + *p.query;
  t.path = percentEncodeHighBytes(path);
  return t;
}

std::string TargetUrl(const Target& target) {
  const Origin& o = target.origin;
  std::string url = o.scheme + "://";
  // Only an IPv6 literal contains ':', and it gets its brackets back.
  if (o.host.find(':') != std::string::npos) {
    url += "[" + o.host + "]";
  } else {
    url += o.host;
  }
  if (o.port != defaultPort(o.scheme)) url += ":" + std::to_string(o.port);
  return url + target.path;
}

// Accepts exactly what ParseTarget accepts; the path is dropped.
std::optional<Origin> ParseOrigin(std::string_view url) {
  std::optional<Target> target = ParseTarget(url);
  if (!target) return std::nullopt;
  return std::move(target->origin);
}

std::string ResolveReference(std::string_view base, std::string_view reference) {
  const Parts b = split(base);
  // The empty result then fails ParseTarget, which needs a scheme.
  if (!b.scheme || !b.authority) return {};
  const Parts r = split(reference);
  Parts t;
  // A reference with its own scheme is taken as it is, including "http:". The https check comes
  // later, in FollowRedirects.
  if (r.scheme) {
    t = r;
    t.path = removeDotSegments(r.path);
  } else {
    if (r.authority) {
      t.authority = r.authority;
      t.path = removeDotSegments(r.path);
      t.query = r.query;
    } else {
      if (r.path.empty()) {
        t.path = b.path;
        t.query = r.query ? r.query : b.query;
      } else {
        if (r.path.starts_with('/')) {
          t.path = removeDotSegments(r.path);
        } else {
          std::string merged;
          if (b.path.empty()) {
            merged = "/" + r.path;
          } else {
            // Example: base path "/a/b" with reference "c/../d" merges to "/a/c/../d", which gives
            // "/a/d".
            merged = b.path.substr(0, b.path.rfind('/') + 1) + r.path;
          }
          t.path = removeDotSegments(merged);
        }
        t.query = r.query;
      }
      t.authority = b.authority;
    }
    t.scheme = b.scheme;
  }
  std::string out = *t.scheme + ":";
  if (t.authority) out += "//" + *t.authority;
  out += t.path;
  if (t.query) out += "?" + *t.query;
  return out;
}

HttpOutcome FollowRedirects(const HttpRequest& request, const SendOnce& send_once,
                            Clock::duration limit) {
  // Computed once, so the limit bounds every send of the chain together.
  const Clock::time_point deadline = Clock::now() + limit;
  // Every failure is written to the trace, with the reason when it is ours.
  const auto fail = [](TransportFailure failure, std::string_view reason = {}) -> HttpOutcome {
    TraceFailure(failure, reason);
    return failure;
  };
  const auto deadlineReason = [limit] {
    return "deadline: the request and its redirects took their " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " s";
  };
  if (!HeadersAreSafe(request))
    return fail({}, "header refused: a name or value holds CR, LF or NUL");
  // Both the credentials and the connection follow this parse of each URL.
  // A URL of the caller's that cannot be used as written is an address
  // failure, as either library would have reported it.
  const std::optional<Target> first = ParseTarget(request.url);
  if (!first)
    return fail({FailureKind::Address, false, false}, "URL refused: not of the plain form");
  const Origin origin = first->origin;
  // Built from the caller's password before that password is cleared from the copy; each send
  // receives it as a separate argument.
  const platform::Secret authorization = BasicAuthorization(request.user, request.password.view());
  HttpRequest current = request;
  current.password = platform::Secret();  // no request of the chain carries it
  current.url = TargetUrl(*first);
  // Done once before the loop, so every request of the chain sends the same spelling.
  for (auto& header : current.headers) header.first = CanonicalHeaderName(header.first);

  // sent counts the request about to go out. The limit is checked only after its answer, so the
  // answer to the last allowed request fails if it is a redirect.
  for (int sent = 1;; ++sent) {
    // send_once also receives the deadline; this check stops a new send from starting after it has
    // passed.
    if (Clock::now() >= deadline) return fail(kTimedOut, deadlineReason());
    // A redirect answer is needed for its head only. The copy shares the
    // body's bytes.
    HttpRequest once = current;
    std::erase_if(once.body_statuses, isRedirect);
    SingleOutcome outcome = send_once(once, authorization, deadline);
    // A failure from send_once is traced without a reason of ours.
    if (auto* failure = std::get_if<TransportFailure>(&outcome)) return fail(*failure);
    SingleAnswer& answer = std::get<SingleAnswer>(outcome);
    answer.location = std::string(FieldValue(answer.location));
    if (!isRedirect(answer.status) || answer.location.empty()) {
      // A redirect without a Location is an ordinary answer, whose body
      // was not read.
      if (!WantsBody(once, answer.status)) {
        answer.body.clear();
        answer.cut = false;
      }
      return HttpResponse{answer.status, platform::Secret(std::move(answer.body)), answer.cut};
    }
    if (sent >= kMaxRequests) {
      return fail({}, "redirect limit: " + std::to_string(kMaxRequests) + " requests in a row");
    }

    // A Location that parsers could read differently is not followed at all,
    // whatever this parse would make of it. It is not written to the trace
    // either: it may hold user info.
    if (IsAmbiguousUrl(answer.location)) {
      return fail({}, "Location refused: parsers could read it differently");
    }
    // The Location is resolved against the normalised URL of the last hop, not the caller's URL.
    const std::optional<Target> target =
        ParseTarget(ResolveReference(current.url, answer.location));
    if (!target) return fail({}, "Location refused: not of the plain form");
    if (target->origin.scheme != "https") {
      return fail({}, "Location refused: not https (" + target->origin.scheme + ")");
    }

    const bool is_get_or_head = current.method == "GET" || current.method == "HEAD";
    // Example: PUT answered by 303 becomes a GET without body or Content-Type. PUT answered by 302
    // keeps its method and body, as do 307 and 308.
    if ((answer.status == 303 && !is_get_or_head) ||
        ((answer.status == 301 || answer.status == 302) && current.method == "POST")) {
      current.method = "GET";
      current.body.reset();
      std::erase_if(current.headers,
                    [](const auto& h) { return equalsIgnoreCase(h.first, "Content-Type"); });
    }
    // The comparison is always against the first origin. Once cleared, the flag stays cleared,
    // even if the chain comes back to that origin.
    if (target->origin != origin) current.send_credentials = false;
    const std::string next = TargetUrl(*target);
    // The trace gets the rebuilt URL, never the raw Location.
    TraceRedirect(current.url, next, answer.status, current.send_credentials);
    current.url = next;
  }
}

}  // namespace elvano::transport::detail
