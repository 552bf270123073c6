/*
 * GoogleTest checks of option and account parsing. They cover the defaults, one pass over every
 * option in both the separate and the "=" form, and a table of argument lists that must be refused
 * with a non-empty message. Further checks confirm that error messages leave out passwords and the
 * text of bad account-file lines. The accounts-file test writes a temporary file with a RandomHex
 * suffix and removes it before asserting, so a failed assertion does not leave the file behind.
 */
#include "options.h"

#include <gtest/gtest.h>

#include <fstream>

#include "credentials.h"

namespace elvano::localservice {
namespace {

TEST(ParseOptionsTest, Defaults) {
  Result<Options> options = ParseOptions({});
  ASSERT_TRUE(options.ok());
  EXPECT_EQ(options.value().port, 8443);
  EXPECT_EQ(options.value().state_dir, ".state/local-service");
  EXPECT_EQ(options.value().base_path, "/");
  EXPECT_TRUE(options.value().accounts.empty());
  EXPECT_TRUE(options.value().forced_status.empty());
  EXPECT_TRUE(options.value().request_log.empty());
}

// Also covers the inline forms: "--account=bob:" gives an empty password, and
// "--fail=configuration=204" is split at its first "=" into name and value before the value is
// split again into route and status.
TEST(ParseOptionsTest, ReadsEveryOption) {
  Result<Options> options = ParseOptions(
      {"--port", "0", "--state-dir", "/tmp/s", "--base-path", "api/v2", "--account", "alice:a:b",
       "--account=bob:", "--fail", "key=500", "--fail=configuration=204", "--malformed", "register",
       "--malformed", R"(key={"private":5})", "--log-requests", "/tmp/log"});
  ASSERT_TRUE(options.ok()) << options.error();
  const Options& o = options.value();
  EXPECT_EQ(o.port, 0);
  EXPECT_EQ(o.state_dir, "/tmp/s");
  EXPECT_EQ(o.base_path, "/api/v2/");
  ASSERT_EQ(o.accounts.size(), 2u);
  EXPECT_EQ(o.accounts[0].login, "alice");
  EXPECT_EQ(o.accounts[0].password, "a:b");
  EXPECT_EQ(o.accounts[1].login, "bob");
  EXPECT_EQ(o.accounts[1].password, "");
  EXPECT_EQ(o.forced_status,
            (std::map<Route, int>{{Route::kKey, 500}, {Route::kConfiguration, 204}}));
  EXPECT_EQ(o.malformed_body.at(Route::kRegister), kDefaultMalformedBody);
  EXPECT_EQ(o.malformed_body.at(Route::kKey), R"({"private":5})");
  EXPECT_EQ(o.request_log, "/tmp/log");
}

// Wraps one argument list so each refused list becomes its own parameterised case.
struct BadCase {
  std::vector<std::string> args;
};

class ParseOptionsErrorTest : public testing::TestWithParam<BadCase> {};

// Checks only that parsing fails and gives some message; the exact wording is free to change.
TEST_P(ParseOptionsErrorTest, Refuses) {
  Result<Options> options = ParseOptions(GetParam().args);
  ASSERT_FALSE(options.ok());
  EXPECT_FALSE(options.error().empty());
}

// Each list trips a different check. The port lists fail on range, trailing text and a missing
// value, and the account lists on a missing colon and an empty login. The fail lists lack "=",
// name an unknown route, or give a status outside 200-599. The rest are an unknown malformed
// route, an unreadable accounts file, an unknown option and a positional argument.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseOptionsErrorTest,
    testing::Values(BadCase{{"--port", "65536"}}, BadCase{{"--port", "-1"}},
                    BadCase{{"--port", "80x"}}, BadCase{{"--port"}},
                    BadCase{{"--account", "nocolon"}}, BadCase{{"--account", ":pw"}},
                    BadCase{{"--fail", "key"}}, BadCase{{"--fail", "keys=500"}},
                    BadCase{{"--fail", "key=99"}}, BadCase{{"--fail", "key=600"}},
                    BadCase{{"--malformed", "login"}}, BadCase{{"--accounts-file", "/nonexistent"}},
                    BadCase{{"--verbose"}}, BadCase{{"extra"}}));

// The first --account is accepted and the second fails, so the message must contain neither the
// good password nor the bad value.
TEST(ParseOptionsTest, ErrorsNeverShowThePassword) {
  Result<Options> options = ParseOptions({"--account", "alice:s3cret", "--account", "bad-s3cret"});
  ASSERT_FALSE(options.ok());
  EXPECT_EQ(options.error().find("s3cret"), std::string::npos);
}

// Exercises a comment line, a CRLF ending, a blank line, a colon inside a password, and an empty
// password on a final line without LF. Only the three account lines produce entries.
TEST(ParseAccountsTest, OneAccountALine) {
  Result<std::vector<Account>> accounts =
      ParseAccounts("# demo accounts\nalice:secret\r\n\nbob:p:w\ncarol:");
  ASSERT_TRUE(accounts.ok()) << accounts.error();
  ASSERT_EQ(accounts.value().size(), 3u);
  EXPECT_EQ(accounts.value()[0].login, "alice");
  EXPECT_EQ(accounts.value()[0].password, "secret");
  EXPECT_EQ(accounts.value()[1].password, "p:w");
  EXPECT_EQ(accounts.value()[2].password, "");
}

TEST(ParseAccountsTest, NamesTheBadLineWithoutItsText) {
  Result<std::vector<Account>> accounts = ParseAccounts("alice:secret\nhunter2\n");
  ASSERT_FALSE(accounts.ok());
  EXPECT_NE(accounts.error().find("line 2"), std::string::npos);
  EXPECT_EQ(accounts.error().find("hunter2"), std::string::npos);
}

// --account entries are added first and file entries are appended after them, so bob ends up at
// index 1.
TEST(ParseOptionsTest, AccountsFileAddsToAccountOptions) {
  const auto path = std::filesystem::temp_directory_path() / ("accounts-" + RandomHex(6));
  std::ofstream(path) << "bob:pw\n";
  Result<Options> options =
      ParseOptions({"--account", "alice:secret", "--accounts-file", path.string()});
  std::filesystem::remove(path);
  ASSERT_TRUE(options.ok()) << options.error();
  ASSERT_EQ(options.value().accounts.size(), 2u);
  EXPECT_EQ(options.value().accounts[1].login, "bob");
}

}  // namespace
}  // namespace elvano::localservice
