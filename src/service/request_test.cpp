/*
 * Tests the shared request helpers against a FakeSender that records each request and returns a
 * set answer or transport failure. A status table checks CheckStatus for the three request kinds.
 * The Exchange tests check the returned body on success, the code on refusal and the code for each
 * transport failure.
 */
#include "service/request.h"

#include <gtest/gtest.h>

#include <string>

#include "build_config.h"
#include "support/fake_sender.h"

namespace elvano::service {
namespace {

using testing::FakeSender;

// Turns a Status into one comparable string, "" for success, so each table row lists expected
// codes.
std::string codeOf(const Status& status) { return status ? "" : status.error(); }

// Expected code per request kind for one status; "" is a success.
struct StatusCase {
  int status;
  const char* registration;   // success 200, 201
  const char* keys;           // success 200
  const char* configuration;  // success 200
};

// 201 succeeds only for registration, the one kind whose success list holds it; 99 shows that a
// status outside the usual HTTP range is still appended to the prefix.
const StatusCase kStatusCases[] = {
    {200, "", "", ""},
    {201, "", "ERR_KEYS_REQ 201", "ERR_CONF_REQ 201"},
    {204, "ERR_AUTH_REQ 204", "ERR_KEYS_REQ 204", "ERR_CONF_REQ 204"},
    {301, "ERR_AUTH_REQ 301", "ERR_KEYS_REQ 301", "ERR_CONF_REQ 301"},
    {400, "ERR_AUTH_REQ 400", "ERR_KEYS_REQ 400", "ERR_CONF_REQ 400"},
    {401, "ERR_UNAUTHORIZED", "ERR_UNAUTHORIZED", "ERR_UNAUTHORIZED"},
    {403, "ERR_AUTH_REQ 403", "ERR_KEYS_REQ 403", "ERR_CONF_REQ 403"},
    {500, "ERR_AUTH_REQ 500", "ERR_KEYS_REQ 500", "ERR_CONF_REQ 500"},
    {99, "ERR_AUTH_REQ 99", "ERR_KEYS_REQ 99", "ERR_CONF_REQ 99"},
};

TEST(CheckStatusTest, DispatchesEachRequestKind) {
  for (const StatusCase& c : kStatusCases) {
    // The prefixes end in a space, which is what separates prefix and status in each code.
    EXPECT_EQ(codeOf(CheckStatus(c.status, {200, 201}, "ERR_AUTH_REQ ")), c.registration)
        << c.status;
    EXPECT_EQ(codeOf(CheckStatus(c.status, {200}, "ERR_KEYS_REQ ")), c.keys) << c.status;
    EXPECT_EQ(codeOf(CheckStatus(c.status, {200}, "ERR_CONF_REQ ")), c.configuration) << c.status;
  }
}

TEST(CheckStatusTest, UnauthorizedWinsEvenWhenListedAsSuccess) {
  // 401 is in the success list here and still fails.
  EXPECT_EQ(codeOf(CheckStatus(401, {200, 401}, "ERR_X ")), "ERR_UNAUTHORIZED");
}

TEST(ServiceUrlTest, AppendsThePathToTheBaseAsText) {
  // The expected URL is built from the same base, so the test holds whatever that base is.
  EXPECT_EQ(ServiceUrl("key"), std::string(build::kServiceBaseUrl) + "key");
  EXPECT_EQ(ServiceUrl("machines/u/UEMtMDE"),
            std::string(build::kServiceBaseUrl) + "machines/u/UEMtMDE");
}

TEST(ExchangeTest, ReturnsTheBodyOfASuccessAndSendsTheRequestOnce) {
  FakeSender fake(201, "{\"a\":1}");
  transport::HttpRequest request{"PUT", "https://h/x", "u", "p", {{"Accept", "*/*"}}, "body"};
  Result<platform::Secret> body = Exchange(fake.sender(), request, {200, 201}, "ERR_AUTH_REQ ");
  ASSERT_TRUE(body) << body.detail();
  // Only the body comes back; 201 passed because the success list names it.
  EXPECT_EQ(body.value(), "{\"a\":1}");
  // A single recorded request shows that Exchange sends once.
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests()[0].url, "https://h/x");
  EXPECT_EQ(fake.requests()[0].body, "body");
}

TEST(ExchangeTest, RefusedStatusesGiveTheirCode) {
  FakeSender unauthorized(401, "{\"public\":\"k\"}");
  // The 401 answer carries a body, yet only the error code comes back.
  Result<platform::Secret> refused = Exchange(unauthorized.sender(), {}, {200}, "ERR_KEYS_REQ ");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "ERR_UNAUTHORIZED");

  FakeSender server_error(500, "oops");
  Result<platform::Secret> failed = Exchange(server_error.sender(), {}, {200}, "ERR_KEYS_REQ ");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "ERR_KEYS_REQ 500");
}

struct FailureCase {
  transport::TransportFailure failure;
  const char* code;
};

TEST(ExchangeTest, TransportFailureGivesItsCode) {
  const FailureCase cases[] = {
      {{transport::FailureKind::Other, false, false}, "UNKNOWN_NET_ERROR"},
      {{transport::FailureKind::NameResolution, false, false}, "DNS_ERROR"},
      {{transport::FailureKind::NameResolution, true, true}, "DNS_ERROR_TEMPORARY_TIMEOUT"},
      {{transport::FailureKind::AddressParse, false, false}, "PARSE_ERROR"},
  };
  for (const FailureCase& c : cases) {
    // The fake gives the failure instead of a response.
    FakeSender fake{transport::HttpOutcome(c.failure)};
    Result<platform::Secret> body = Exchange(fake.sender(), {}, {200}, "ERR_KEYS_REQ ");
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error(), c.code);
  }
}

}  // namespace
}  // namespace elvano::service
