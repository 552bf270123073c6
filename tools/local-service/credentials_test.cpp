#include "credentials.h"

#include <gtest/gtest.h>

#include "base64.h"

namespace elvano::localservice {
namespace {

struct AuthCase {
  std::string header;
  bool valid;
  std::string login;
  std::string password;
};

class ParseBasicAuthorizationTest : public testing::TestWithParam<AuthCase> {};

TEST_P(ParseBasicAuthorizationTest, SplitsAtTheFirstColon) {
  const AuthCase& c = GetParam();
  std::optional<BasicCredentials> parsed = ParseBasicAuthorization(c.header);
  ASSERT_EQ(parsed.has_value(), c.valid) << c.header;
  if (!c.valid) return;
  EXPECT_EQ(parsed->login, c.login);
  EXPECT_EQ(parsed->password, c.password);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseBasicAuthorizationTest,
    testing::Values(AuthCase{"Basic " + EncodeBase64("alice:secret"), true, "alice", "secret"},
                    AuthCase{"basic " + EncodeBase64("alice:secret"), true, "alice", "secret"},
                    AuthCase{"Basic " + EncodeBase64("alice:a:b:c"), true, "alice", "a:b:c"},
                    AuthCase{"Basic " + EncodeBase64("alice:"), true, "alice", ""},
                    AuthCase{"Basic " + EncodeBase64(":pw"), true, "", "pw"},
                    AuthCase{"Basic " + EncodeBase64("no colon"), false, "", ""},
                    AuthCase{"Bearer " + EncodeBase64("alice:secret"), false, "", ""},
                    AuthCase{"Basic", false, "", ""}, AuthCase{"", false, "", ""},
                    AuthCase{"Basic not-base64!", false, "", ""}));

TEST(SecretEqualsTest, MatchesOnlyIdenticalBytes) {
  EXPECT_TRUE(SecretEquals("token", "token"));
  EXPECT_TRUE(SecretEquals("", ""));
  EXPECT_FALSE(SecretEquals("token", "tokeN"));
  EXPECT_FALSE(SecretEquals("token", "token2"));  // prefix
  EXPECT_FALSE(SecretEquals("token", ""));
  EXPECT_FALSE(SecretEquals(std::string("a\0b", 3), std::string("a\0c", 3)));
}

TEST(RandomHexTest, GivesFreshLowerCaseHex) {
  const std::string a = RandomHex(32);
  const std::string b = RandomHex(32);
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

TEST(Sha256HexTest, MatchesAKnownDigest) {
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace elvano::localservice
