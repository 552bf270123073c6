// libFuzzer target for the URL and redirect rules of the transport
// (transport/rules.h): ParseTarget, TargetUrl, ResolveReference and the
// redirect loop around them. An input is lines: the first is the URL asked
// for, each further one the Location of a redirect answer to the request
// before it. Beyond the sanitizers, it aborts when:
//  - a URL that parses does not print back the same: parsing its plain form
//    (TargetUrl) gives another target, or another plain form;
//  - a line, or what it resolves to against the request it answers, parses
//    differently on a second parse;
//  - a request sent with the credentials goes to a scheme, host or port
//    other than those of the first URL, whatever chain led there, or after a
//    request that went without them;
//  - a request is not sent to the plain form of its own URL, or carries the
//    password itself.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "transport/https.h"
#include "transport/rules.h"

namespace {

namespace detail = elvano::transport::detail;

void require(bool holds) {
  if (!holds) std::abort();
}

// Parsing the plain form of a target gives it back, and so does printing it
// once more.
void requireRoundTrip(std::string_view url) {
  const std::optional<detail::Target> target = detail::ParseTarget(url);
  require(detail::ParseTarget(url) == target);
  if (!target) return;
  const std::string plain = detail::TargetUrl(*target);
  const std::optional<detail::Target> again = detail::ParseTarget(plain);
  require(again == target);
  require(detail::TargetUrl(*again) == plain);
  require(detail::ParseOrigin(url) == target->origin);
}

std::vector<std::string_view> lines(std::string_view input) {
  std::vector<std::string_view> out;
  for (;;) {
    const auto end = input.find('\n');
    out.push_back(input.substr(0, end));
    if (end == std::string_view::npos) return out;
    input.remove_prefix(end + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> given = lines(input);
  for (const std::string_view line : given) requireRoundTrip(line);

  const std::optional<detail::Origin> first = detail::ParseOrigin(given[0]);
  constexpr int kStatuses[] = {301, 302, 303, 307, 308};
  std::size_t answered = 0;
  bool went_without = false;
  const auto send = [&](const elvano::transport::HttpRequest& request,
                        const elvano::platform::Secret&,
                        detail::Clock::time_point) -> detail::SingleOutcome {
    // The rules hold for every request that leaves.
    require(first.has_value());
    const std::optional<detail::Target> target = detail::ParseTarget(request.url);
    require(target.has_value());
    require(detail::TargetUrl(*target) == request.url);
    require(target->origin.scheme == "https" || answered == 0);
    require(request.password.view().empty());
    if (request.send_credentials) {
      require(target->origin == *first);
      require(!went_without);
    } else {
      went_without = true;
    }
    // What the next line resolves to against this request, as the loop
    // resolves it.
    ++answered;
    if (answered >= given.size()) return detail::SingleAnswer{200, "", ""};
    const std::string location(given[answered]);
    requireRoundTrip(detail::ResolveReference(request.url, location));
    return detail::SingleAnswer{kStatuses[answered % std::size(kStatuses)], "", location};
  };
  detail::FollowRedirects(
      elvano::transport::HttpRequest{
          "PUT", std::string(given[0]), "user", "password", {}, "{}", {200}},
      send);
  return 0;
}
