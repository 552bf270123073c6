// The pure rules of the HTTPS transport, shared by the libcurl and WinHTTP
// halves: built into the tests of both.
#include "transport/rules.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "transport/https.h"

namespace elvano::transport {
namespace {

// The redirect loop on its own, with a scripted sender.
TEST(FollowRedirects, CredentialsStayOffOnceTheChainLeftTheOrigin) {
  std::vector<HttpRequest> sent;
  std::vector<std::string> authorizations;
  const std::vector<std::string> locations = {
      "https://svc.example:8443/b", "https://SVC.example:443/c", "https://svc.example:8443/d", ""};
  const auto outcome = detail::FollowRedirects(
      HttpRequest{"GET", "https://svc.example:8443/a", "u", "p", {}, std::nullopt},
      [&](const HttpRequest& r, const platform::Secret& authorization,
          detail::Clock::time_point) -> detail::SingleOutcome {
        sent.push_back(r);
        authorizations.emplace_back(authorization.view());
        const std::string& location = locations[sent.size() - 1];
        return detail::SingleAnswer{location.empty() ? 200 : 302, "x", location};
      });
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(outcome));
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_TRUE(sent[0].send_credentials);
  EXPECT_TRUE(sent[1].send_credentials);   // same scheme, host and port
  EXPECT_FALSE(sent[2].send_credentials);  // another port
  EXPECT_FALSE(sent[3].send_credentials);  // back on the origin: still not sent
  EXPECT_EQ(sent[2].url, "https://svc.example/c");
  // The value is built once for the chain; no request of it carries the password.
  EXPECT_EQ(authorizations, std::vector<std::string>(4, "Basic dTpw"));
  for (const HttpRequest& r : sent) EXPECT_TRUE(r.password.empty());
}

TEST(FollowRedirects, TransportFailureEndsTheChain) {
  int calls = 0;
  const auto outcome = detail::FollowRedirects(
      HttpRequest{"GET", "https://svc.example/a", "u", "p", {}, std::nullopt},
      [&](const HttpRequest&, const platform::Secret&,
          detail::Clock::time_point) -> detail::SingleOutcome {
        ++calls;
        return TransportFailure{FailureKind::NameResolution, true, true};
      });
  ASSERT_TRUE(std::holds_alternative<TransportFailure>(outcome));
  EXPECT_EQ(std::get<TransportFailure>(outcome).kind, FailureKind::NameResolution);
  EXPECT_TRUE(std::get<TransportFailure>(outcome).timeout);
  EXPECT_EQ(calls, 1);
}

TEST(FollowRedirects, EveryRequestOfTheChainSharesOneDeadline) {
  std::vector<detail::Clock::time_point> deadlines;
  const auto before = detail::Clock::now();
  const auto outcome = detail::FollowRedirects(
      HttpRequest{"GET", "https://svc.example/a", "u", "p", {}, std::nullopt},
      [&](const HttpRequest&, const platform::Secret&,
          detail::Clock::time_point deadline) -> detail::SingleOutcome {
        deadlines.push_back(deadline);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        return detail::SingleAnswer{302, "", "/again"};
      },
      std::chrono::milliseconds(100));
  ASSERT_TRUE(std::holds_alternative<TransportFailure>(outcome));
  EXPECT_EQ(std::get<TransportFailure>(outcome).kind, FailureKind::Other);
  EXPECT_TRUE(std::get<TransportFailure>(outcome).timeout);
  // About four requests fit in 100 ms; none starts once the time is spent.
  ASSERT_GE(deadlines.size(), 2u);
  EXPECT_LT(deadlines.size(), 10u);
  for (const auto& deadline : deadlines) EXPECT_EQ(deadline, deadlines[0]);
  EXPECT_GE(deadlines[0] - before, std::chrono::milliseconds(100));
  EXPECT_LT(deadlines[0] - before, std::chrono::milliseconds(150));
}

TEST(FollowRedirects, RedirectAndRefusedAnswersComeBackWithoutTheirBody) {
  std::vector<HttpRequest> sent;
  const auto outcome = detail::FollowRedirects(
      HttpRequest{"PUT", "https://svc.example/a", "u", "p", {}, "{}", {200, 201, 302}},
      [&](const HttpRequest& r, const platform::Secret&,
          detail::Clock::time_point) -> detail::SingleOutcome {
        sent.push_back(r);
        return detail::SingleAnswer{302, "unread", ""};
      });
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body_statuses, (std::vector<int>{200, 201}));
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(outcome));
  EXPECT_EQ(std::get<HttpResponse>(outcome).status, 302);
  EXPECT_EQ(std::get<HttpResponse>(outcome).body, "");
}

TEST(CanonicalHeaderName, FirstLetterAndLettersAfterHyphensUpperCase) {
  EXPECT_EQ(detail::CanonicalHeaderName("API-Version"), "Api-Version");
  EXPECT_EQ(detail::CanonicalHeaderName("x-client-AGENT"), "X-Client-Agent");
  EXPECT_EQ(detail::CanonicalHeaderName("Content-Type"), "Content-Type");
  EXPECT_EQ(detail::CanonicalHeaderName("-a--b"), "-A--B");
}

// Where a redirect from the service leads, by the one parse that both the
// credentials and the connection follow. The same Locations are sent to the
// real programs by the end-to-end suites (test_transport.py).
enum class Leads { Refused, SameOrigin, Elsewhere };
struct LocationCase {
  const char* location;
  Leads leads;
  const char* url;  // the URL of the next request, when there is one
};

class RedirectTarget : public ::testing::TestWithParam<LocationCase> {};

TEST_P(RedirectTarget, CredentialsAndConnectionFollowOneParse) {
  const LocationCase& c = GetParam();
  std::vector<HttpRequest> sent;
  const auto outcome = detail::FollowRedirects(
      HttpRequest{"PUT", "https://localhost:8443/svc/machines/u/pc", "u", "p", {}, "{}"},
      [&](const HttpRequest& r, const platform::Secret&,
          detail::Clock::time_point) -> detail::SingleOutcome {
        sent.push_back(r);
        if (sent.size() == 1) return detail::SingleAnswer{307, "", c.location};
        return detail::SingleAnswer{201, "", ""};
      });
  if (c.leads == Leads::Refused) {
    ASSERT_TRUE(std::holds_alternative<TransportFailure>(outcome));
    EXPECT_EQ(std::get<TransportFailure>(outcome).kind, FailureKind::Other);
    EXPECT_EQ(sent.size(), 1u);
    return;
  }
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(outcome));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].url, c.url);
  EXPECT_EQ(sent[1].send_credentials, c.leads == Leads::SameOrigin);
  // The URL handed on reads back to itself: what the halves take apart is
  // what was decided on.
  const auto target = detail::ParseTarget(sent[1].url);
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(detail::TargetUrl(*target), sent[1].url);
}

INSTANTIATE_TEST_SUITE_P(
    Locations, RedirectTarget,
    ::testing::Values(
        // An authority that another parser would end elsewhere, or that holds
        // userinfo, an encoded byte, a backslash, a space or a control.
        LocationCase{"https://localhost:8443?@other.example:8443/k", Leads::Refused, ""},
        LocationCase{"https://localhost:8443#@other.example:8443/k", Leads::Refused, ""},
        LocationCase{"https://localhost:8443/a\\@other.example:8443/k", Leads::Refused, ""},
        LocationCase{"https://localhost:8443;@other.example:8443/k", Leads::Refused, ""},
        LocationCase{"https://localhost:8443%40other.example:8443/k", Leads::Refused, ""},
        LocationCase{"https://other.example%40localhost:8443/k", Leads::Refused, ""},
        LocationCase{"https://localhost:8443@other.example@localhost:8443/k", Leads::Refused, ""},
        LocationCase{"https://u:p@localhost:8443/k", Leads::Refused, ""},
        LocationCase{"https:\\\\other.example:8443/k", Leads::Refused, ""},
        LocationCase{"/\\other.example:8443/k", Leads::Refused, ""},
        LocationCase{"https://localhost:8443/k#\\x", Leads::Refused, ""},
        LocationCase{"https://localhost:8443\t@other.example/k", Leads::Refused, ""},
        LocationCase{"https://localhost:8443/a b", Leads::Refused, ""},
        LocationCase{"https://localhost:8443/k\x7f", Leads::Refused, ""},
        // Hosts and ports outside the plain form.
        LocationCase{"https://localhost:0/k", Leads::Refused, ""},
        LocationCase{"https://localhost:65536/k", Leads::Refused, ""},
        LocationCase{"https://localhost:+8443/k", Leads::Refused, ""},
        LocationCase{"https://localhost:008443/k", Leads::Refused, ""},
        LocationCase{"https://[::1%25lo]:8443/k", Leads::Refused, ""},
        LocationCase{"https://[other.example]:8443/k", Leads::Refused, ""},
        LocationCase{"https://[::1]x/k", Leads::Refused, ""},
        LocationCase{"https://[::1/k", Leads::Refused, ""},
        LocationCase{"https://local!host:8443/k", Leads::Refused, ""},
        LocationCase{"https:///k", Leads::Refused, ""},
        // A scheme without "//": some parsers take what follows for a host.
        LocationCase{"https:other.example:8443/k", Leads::Refused, ""},
        LocationCase{"https:/other.example:8443/k", Leads::Refused, ""},
        LocationCase{"http://localhost:8443/k", Leads::Refused, ""},
        // The same origin however it is written: the credentials go along.
        LocationCase{"HTTPS://LOCALHOST:8443/k", Leads::SameOrigin, "https://localhost:8443/k"},
        LocationCase{"https://localhost:08443/k", Leads::SameOrigin, "https://localhost:8443/k"},
        LocationCase{"https://localhost:8443/x/../k#f@other.example", Leads::SameOrigin,
                     "https://localhost:8443/k"},
        LocationCase{"//localhost:8443/k?to=u@other.example", Leads::SameOrigin,
                     "https://localhost:8443/k?to=u@other.example"},
        LocationCase{"?@other.example", Leads::SameOrigin,
                     "https://localhost:8443/svc/machines/u/pc?@other.example"},
        LocationCase{"https://localhost:8443/caf\xc3\xa9", Leads::SameOrigin,
                     "https://localhost:8443/caf%C3%A9"},
        // Another origin: followed without the credentials.
        LocationCase{"https://other.example:8443/k", Leads::Elsewhere,
                     "https://other.example:8443/k"},
        LocationCase{"https://OTHER.Example.:8443/k", Leads::Elsewhere,
                     "https://other.example.:8443/k"},
        LocationCase{"https://localhost.:8443/k", Leads::Elsewhere, "https://localhost.:8443/k"},
        LocationCase{"https://localhost/k", Leads::Elsewhere, "https://localhost/k"},
        LocationCase{"https://localhost:/k", Leads::Elsewhere, "https://localhost/k"},
        LocationCase{"https://[::1]:8443/k", Leads::Elsewhere, "https://[::1]:8443/k"},
        LocationCase{"https://[::FFFF:127.0.0.1]:8443/k", Leads::Elsewhere,
                     "https://[::ffff:127.0.0.1]:8443/k"},
        LocationCase{"https://127.0.0.1:8443/k", Leads::Elsewhere, "https://127.0.0.1:8443/k"}));

TEST(FollowRedirects, AFirstUrlThatCannotBeUsedAsWrittenSendsNothing) {
  for (const char* url : {"https://u:p@localhost:8443/a", "https://localhost:8443?@other.example/a",
                          "https://localhost:8443\\@other.example/a", "https://localhost:0/a",
                          "localhost/machines/"}) {
    int calls = 0;
    const auto outcome =
        detail::FollowRedirects(HttpRequest{"PUT", url, "u", "p", {}, "{}"},
                                [&](const HttpRequest&, const platform::Secret&,
                                    detail::Clock::time_point) -> detail::SingleOutcome {
                                  ++calls;
                                  return detail::SingleAnswer{201, "", ""};
                                });
    ASSERT_TRUE(std::holds_alternative<TransportFailure>(outcome)) << url;
    EXPECT_EQ(std::get<TransportFailure>(outcome).kind, FailureKind::Address) << url;
    EXPECT_EQ(calls, 0) << url;
  }
}

TEST(FollowRedirects, TheFirstRequestGoesToThePlainFormOfTheUrl) {
  std::vector<std::string> urls;
  detail::FollowRedirects(
      HttpRequest{"PUT", "HTTPS://Svc.Example:443/a/./b?q#f", "u", "p", {}, "{}"},
      [&](const HttpRequest& r, const platform::Secret&,
          detail::Clock::time_point) -> detail::SingleOutcome {
        urls.push_back(r.url);
        return detail::SingleAnswer{201, "", ""};
      });
  EXPECT_EQ(urls, std::vector<std::string>{"https://svc.example/a/b?q"});
}

TEST(ParseTarget, HostPortAndPath) {
  using detail::Origin;
  using detail::ParseTarget;
  using detail::Target;
  EXPECT_EQ(ParseTarget("https://h:8443"), (Target{{"https", "h", 8443}, "/"}));
  EXPECT_EQ(ParseTarget("https://h?q"), (Target{{"https", "h", 443}, "/?q"}));
  EXPECT_EQ(ParseTarget("https://[::1]/a?b=c/d"), (Target{{"https", "::1", 443}, "/a?b=c/d"}));
  EXPECT_EQ(ParseTarget("https://h/%2e%2E/x%40y"), (Target{{"https", "h", 443}, "/%2e%2E/x%40y"}));
}

TEST(ParseOrigin, SchemeHostAndPort) {
  using detail::Origin;
  using detail::ParseOrigin;
  EXPECT_EQ(ParseOrigin("https://Svc.Example/x"), (Origin{"https", "svc.example", 443}));
  EXPECT_EQ(ParseOrigin("HTTPS://svc.example:8443?q"), (Origin{"https", "svc.example", 8443}));
  EXPECT_EQ(ParseOrigin("http://h/"), (Origin{"http", "h", 80}));
  EXPECT_EQ(ParseOrigin("http://user:pw@h/"), std::nullopt);
  EXPECT_EQ(ParseOrigin("https://[::1]:9/"), (Origin{"https", "::1", 9}));
  EXPECT_EQ(ParseOrigin("https://h:99999/"), std::nullopt);
  EXPECT_EQ(ParseOrigin("https://h:x/"), std::nullopt);
  EXPECT_EQ(ParseOrigin("https:///path"), std::nullopt);
  EXPECT_EQ(ParseOrigin("/relative"), std::nullopt);
}

// The examples of RFC 3986, section 5.4, fragments dropped.
TEST(ResolveReference, StandardExamples) {
  const std::pair<const char*, const char*> cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q"},
      {"g#s", "http://a/b/c/g"},
      {"g?y#s", "http://a/b/c/g?y"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"http:g", "http:g"},
  };
  for (const auto& [reference, expected] : cases) {
    EXPECT_EQ(detail::ResolveReference("http://a/b/c/d;p?q", reference), expected) << reference;
  }
  EXPECT_EQ(detail::ResolveReference("https://h:1", "x"), "https://h:1/x");
  EXPECT_EQ(detail::ResolveReference("/no/scheme", "x"), "");
}

}  // namespace
}  // namespace elvano::transport
