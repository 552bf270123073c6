/*
 * Tests SendConfigForm through a FakeSender. It checks the shape of the single PATCH, that the
 * form buffer is handed over rather than copied, the code for each answer status and the code for
 * each transport failure.
 */
#include "service/upload.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "build_config.h"
#include "support/fake_sender.h"

namespace elvano::service {
namespace {

using testing::FakeSender;

// An answer whose body the upload never reads.
FakeSender answering(int status) { return FakeSender(status, "{\"ignored\":true}"); }

TEST(SendConfigForm, SendsOnePatchWithMachineCredentials) {
  // answering attaches a body to every status, so passing tests show the upload never depends on
  // it.
  FakeSender service = answering(200);
  const std::string form = R"({"afterCmd":["x"]})";
  const Status sent = SendConfigForm(form, {"machine-login", "machine-token"}, service.sender());
  ASSERT_TRUE(sent.ok()) << sent.detail();
  ASSERT_EQ(service.requests().size(), 1u);
  const transport::HttpRequest& request = service.requests()[0];
  EXPECT_EQ(request.method, "PATCH");
  EXPECT_EQ(request.url, std::string(build::kServiceBaseUrl) + "configuration");
  EXPECT_EQ(request.user, "machine-login");
  EXPECT_EQ(request.password, "machine-token");
  // No answer's body is read, an accepted one's included.
  EXPECT_TRUE(request.body_statuses.empty());
  ASSERT_EQ(request.headers.size(), 1u);
  EXPECT_EQ(request.headers[0].first, "Content-Type");
  EXPECT_EQ(request.headers[0].second, "application/json");
  ASSERT_TRUE(request.body.has_value());
  // The test keeps its own form and passes a copy, so only equal contents are checked here.
  EXPECT_EQ(*request.body, form);
}

// The form is sent from the buffer it was handed over in, not from a copy: a
// form of tens of MiB is held once.
TEST(SendConfigForm, SendsTheFormFromItsOwnBuffer) {
  FakeSender service = answering(200);
  // 4096 bytes is far beyond any short-string buffer, so the string owns a heap block that a move
  // hands over; a copy would have a different data pointer.
  std::string form(4096, 'x');
  const char* bytes = form.data();
  ASSERT_TRUE(SendConfigForm(std::move(form), {"login", "token"}, service.sender()).ok());
  ASSERT_EQ(service.requests().size(), 1u);
  // The same address means the request body is the very buffer that was handed in.
  EXPECT_EQ(service.requests()[0].body->data(), bytes);
}

struct StatusCase {
  int status;
  const char* code;  // empty: success
};

class UploadStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(UploadStatus, MapsToItsCode) {
  FakeSender service = answering(GetParam().status);
  const Status sent = SendConfigForm("{}", {"login", "secret-token"}, service.sender());
  const std::string code = GetParam().code;
  if (code.empty()) {
    EXPECT_TRUE(sent.ok()) << sent.detail();
  } else {
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error(), code);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, UploadStatus,
    ::testing::Values(StatusCase{200, ""}, StatusCase{401, "ERR_UNAUTHORIZED"},
                      StatusCase{500, "ERR_CONF_REQ 500"}, StatusCase{204, "ERR_CONF_REQ 204"},
                      StatusCase{201, "ERR_CONF_REQ 201"}, StatusCase{302, "ERR_CONF_REQ 302"},
                      StatusCase{403, "ERR_CONF_REQ 403"}, StatusCase{404, "ERR_CONF_REQ 404"}));

TEST(SendConfigForm, TransportFailureGivesNetworkCode) {
  struct Case {
    transport::TransportFailure failure;
    const char* code;
  };
  for (const Case& c : {
           // The first flag adds _TEMPORARY and the second _TIMEOUT; with Other both are ignored
           // and the code stays UNKNOWN_NET_ERROR.
           Case{{transport::FailureKind::NameResolution, true, false}, "DNS_ERROR_TEMPORARY"},
           Case{{transport::FailureKind::Address, false, true}, "ADDR_ERROR_TIMEOUT"},
           Case{{transport::FailureKind::Other, true, true}, "UNKNOWN_NET_ERROR"},
       }) {
    FakeSender service{transport::HttpOutcome(c.failure)};
    const Status sent = SendConfigForm("{}", {"login", "token"}, service.sender());
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error(), c.code);
    // A transport failure is not retried: each case records exactly one request.
    EXPECT_EQ(service.requests().size(), 1u);
  }
}

}  // namespace
}  // namespace elvano::service
