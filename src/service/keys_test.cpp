/*
 * Checks GenerateKeys against a fake sender: the shape of the one request it sends, how each
 * status and body turn into keys or an error code, and that a transport failure yields its network
 * code.
 */
#include "service/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_config.h"
#include "support/fake_sender.h"

namespace elvano::service {
namespace {

using testing::FakeSender;

// Besides the method and address, the request must carry the machine's login and token, no headers
// and no body.
TEST(GenerateKeysTest, SendsABodilessPostWithTheMachineCredentialsOnly) {
  FakeSender fake(200, R"({"public":"ssh-ed25519 AAAA","private":"-----BEGIN-----"})");
  Result<KeyPair> keys = GenerateKeys({"machine-login", "machine-token"}, fake.sender());
  ASSERT_TRUE(keys) << keys.detail();
  ASSERT_EQ(fake.requests().size(), 1u);
  const transport::HttpRequest& request = fake.requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.url, std::string(build::kServiceBaseUrl) + "key");
  EXPECT_EQ(request.user, "machine-login");
  EXPECT_EQ(request.password, "machine-token");
  EXPECT_TRUE(request.send_credentials);
  // Only a 200 answer's body is read: any other is never waited for.
  EXPECT_EQ(request.body_statuses, (std::vector<int>{200}));
  EXPECT_TRUE(request.headers.empty());
  EXPECT_FALSE(request.body.has_value());
  EXPECT_EQ(keys.value().public_key, "ssh-ed25519 AAAA");
  EXPECT_EQ(keys.value().private_key, "-----BEGIN-----");
}

struct KeysCase {
  const char* name;
  int status;
  std::string body;
  std::string error;  // "" for a success
  std::string public_key;
  std::string private_key;
};

// The field names are "Public" and "Private", so capitalised members match exactly and others by
// case folding; a "public" nested under "extra" is not top-level and leaves public_key empty. Only
// 200 is decoded: 201 gives its status code even with a valid body, and 401 gives ERR_UNAUTHORIZED
// whatever the body.
const KeysCase kCases[] = {
    {"lower-case members", 200, R"({"public":"P","private":"K"})", "", "P", "K"},
    {"capitalised members", 200, R"({"Public":"P","Private":"K"})", "", "P", "K"},
    {"upper-case member", 200, R"({"PRIVATE":"K","extra":{"public":"x"}})", "", "", "K"},
    {"empty object", 200, "{}", "", "", ""},
    {"null", 200, "null", "", "", ""},
    {"escapes kept as decoded, no trimming", 200,
     R"({"public":"ssh-rsa AAA\n","private":"-----BEGIN-----\r\nabc\n-----END-----\n"})", "",
     "ssh-rsa AAA\n", "-----BEGIN-----\r\nabc\n-----END-----\n"},
    {"created is not a success", 201, R"({"public":"P","private":"K"})", "ERR_KEYS_REQ 201", "",
     ""},
    {"unauthorized with a key body", 401, R"({"public":"P","private":"K"})", "ERR_UNAUTHORIZED", "",
     ""},
    {"server error", 500, "", "ERR_KEYS_REQ 500", "", ""},
    {"no content", 204, "", "ERR_KEYS_REQ 204", "", ""},
    {"private holds a number", 200, R"({"public":"P","private":5})", "PARSE_ERROR", "", ""},
    {"array body", 200, R"([{"public":"P"}])", "PARSE_ERROR", "", ""},
    {"empty body", 200, "", "PARSE_ERROR", "", ""},
};

TEST(GenerateKeysTest, Answers) {
  for (const KeysCase& c : kCases) {
    FakeSender fake(c.status, c.body);
    Result<KeyPair> keys = GenerateKeys({"l", "t"}, fake.sender());
    // Error rows check only the code; the keys of a failed result are not looked at.
    if (!c.error.empty()) {
      ASSERT_FALSE(keys) << c.name;
      EXPECT_EQ(keys.error(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(keys) << c.name << ": " << keys.detail();
    EXPECT_EQ(keys.value().public_key, c.public_key) << c.name;
    EXPECT_EQ(keys.value().private_key, c.private_key) << c.name;
  }
}

TEST(GenerateKeysTest, TransportFailureGivesItsCode) {
  // A name-resolution failure marked temporary but not timed out must come back as DNS_ERROR with
  // the _TEMPORARY suffix only.
  FakeSender fake{transport::HttpOutcome(
      transport::TransportFailure{transport::FailureKind::NameResolution, true, false})};
  Result<KeyPair> keys = GenerateKeys({"l", "t"}, fake.sender());
  ASSERT_FALSE(keys);
  EXPECT_EQ(keys.error(), "DNS_ERROR_TEMPORARY");
}

}  // namespace
}  // namespace elvano::service
