/*
 * Drives the trace through a fixture sink that records each line and can be told to fail. It
 * checks the line layout, escaping, sink failure, thread safety and, in MaskedTrace, every form of
 * two secrets in three field positions. Since the trace state is process-wide, every fixture ends
 * with Stop.
 */
#include "trace/trace.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "trace/mask.h"

namespace elvano::trace {
namespace {

class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Start([this](std::string_view line) {
      lines.emplace_back(line);
      // Returns `accept`, so a test can make the next write fail.
      return accept;
    });
  }
  void TearDown() override { Stop(); }

  std::vector<std::string> lines;
  bool accept = true;
};

TEST_F(TraceTest, AnEventIsOneJsonLineWithTimeStepNameAndFieldsInOrder) {
  SetStep("machine_registration");
  // The temporary is destroyed at the end of the statement, so its line is recorded before the
  // assertions.
  Event("request")
      .Str("method", "POST")
      .Int("status", 201)
      .Bool("credentials", true)
      .Ms("total_ms", 12.5);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(
      lines[0],
      std::regex(R"(\{"t_ms":[0-9]+\.[0-9]{3},"step":"machine_registration","event":"request",)"
                 R"("method":"POST","status":201,"credentials":true,"total_ms":12\.500\}\n)")))
      << lines[0];
}

TEST_F(TraceTest, TextFromOutsideIsEscapedSoALineStaysOneLine) {
  Event("file").Str("path", "a\nb\"c\\\x01\xff");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find('\n'), lines[0].size() - 1);
  EXPECT_NE(lines[0].find(R"("path":"a\nb\"c\\\u0001\ufffd")"), std::string::npos) << lines[0];
}

TEST_F(TraceTest, ASinkThatFailsEndsTheTraceAndNothingElse) {
  accept = false;
  // The failing write is still recorded, but it ends the trace, so "second" is dropped.
  Event("first");
  accept = true;
  Event("second");
  EXPECT_EQ(lines.size(), 1u);
  EXPECT_FALSE(On());
}

TEST_F(TraceTest, ASinkThatThrowsEndsTheTrace) {
  // Replaces the fixture's sink; TearDown's Stop still applies.
  Start([](std::string_view) -> bool { throw std::runtime_error("disk gone"); });
  EXPECT_NO_THROW(Event("lost"));
  EXPECT_FALSE(On());
}

// No fixture, so no Start; the Stop guards against a trace left on.
TEST(TraceOff, EventsAreDroppedWhileNoTraceIsOn) {
  Stop();
  EXPECT_FALSE(On());
  EXPECT_NO_THROW(Event("nowhere").Str("k", "v"));
}

TEST_F(TraceTest, LinesFromSeveralThreadsNeverInterleave) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) Event("tick").Int("thread", t).Int("i", i);
    });
  }
  for (std::thread& thread : threads) thread.join();
  // 4 threads times 200 events; each line must match as a whole, which shows that none were
  // interleaved.
  ASSERT_EQ(lines.size(), 800u);
  for (const std::string& line : lines) {
    EXPECT_TRUE(std::regex_match(
        line,
        std::regex(
            R"(\{"t_ms":[0-9.]+,"step":"[^"]*","event":"tick","thread":[0-3],"i":[0-9]+\}\n)")))
        << line;
  }
}

// A peer that echoes a secret back (into an address it redirects to, a host
// name) puts it into a field the run writes as it came: every form of every
// secret told to MaskSecret, in every field, is written "***".
class MaskedTrace : public TraceTest {
 protected:
  void SetUp() override {
    TraceTest::SetUp();
    // Different logins give each secret its own Basic forms.
    MaskSecret("alice", platform::Secret(std::string(kPassword)));
    MaskSecret("m-42", platform::Secret(std::string(kToken)));
  }

  // The last line without its time.
  std::string Last() const {
    // The time varies between runs, so it is removed before lines are compared.
    return std::regex_replace(lines.back(), std::regex(R"(^\{"t_ms":[0-9.]+,)"), "{");
  }

  // The space, quote, less-than sign, two-byte character, slash and question mark each need JSON
  // or percent escaping, so every reading is exercised.
  static constexpr std::string_view kPassword = "Pa55 w0rd\"<\xc3\xa9/?x";
  static constexpr std::string_view kToken = "t0kenABC12";
};

TEST_F(MaskedTrace, EachFormOfEachSecretIsMaskedInEachField) {
  const std::string password(kPassword);
  struct Form {
    const char* name;
    std::string text;
    std::string masked;
  };
  // Base64 padding sits outside the mask because forms drop it, so "==" and an escaped "%3D%3D"
  // remain; only the value after "Basic%20" matches.
  const Form forms[] = {
      {"password as it is (written JSON-escaped)", password, "***"},
      {"token in upper case", "T0KENABC12", "***"},
      {"token in a host name, lower case", "t0kenabc12", "***"},
      {"password percent-escaped where a path needs it", "Pa55%20w0rd%22%3C%C3%A9%2F%3Fx", "***"},
      {"password with every byte percent-escaped, lower-case hex",
       "%50%61%35%35%20%77%30%72%64%22%3c%c3%a9%2f%3f%78", "***"},
      {"password percent-escaped twice", "Pa55%2520w0rd%2522%253C%25C3%25A9%252F%253Fx", "***"},
      {"Basic value of login:password", "YWagD0W3SJM4USY5FSUeXbrZhG5/eQ==", "***=="},
      {"Basic value of login:password, URL-safe", "YWetY5H6UTN0MES3TCKgEvfYuY2_mE", "***"},
      {"Basic value of login:password, escaped", "YWxpY2U6UGE1NSB3MHJkIjzDqS8%2FeA%3D%3D",
       "***%3D%3D"},
      {"Basic header value of login:token", "Basic%20bS00Mjp0MGtlbkFCQzEy", "Basic%20***"},
      {"Basic value of login:token, lower case", "bs00mjp0mgtlbkfcqzey", "***"},
      {"base64 of the token", "dDBrZW5BQkMxMg==", "***=="},
  };
  struct Field {
    const char* name;
    std::function<void(const std::string&)> write;
    std::function<std::string(const std::string&)> expected;
  };
  // Places each form inside a URL path, at the start of a host name, and as a key, since keys are
  // masked too.
  const Field fields[] = {
      {"redirect target path",
       [](const std::string& text) {
         Event("redirect").Str("to", "https://localhost:8443/api/key/" + text + "/next");
       },
       [](const std::string& mask) {
         return R"({"step":"ssh_keys_sync","event":"redirect","to":"https://localhost:8443/api/key/)" +
                mask + R"(/next"})" + "\n";
       }},
      {"looked-up host",
       [](const std::string& text) { Event("lookup").Str("host", text + ".other.example"); },
       [](const std::string& mask) {
         return R"({"step":"ssh_keys_sync","event":"lookup","host":")" + mask +
                R"(.other.example"})" + "\n";
       }},
      {"a key", [](const std::string& text) { Event("odd").Str(text, "value"); },
       [](const std::string& mask) {
         return R"({"step":"ssh_keys_sync","event":"odd",")" + mask + R"(":"value"})" + "\n";
       }},
  };
  SetStep("ssh_keys_sync");
  for (const Form& form : forms) {
    for (const Field& field : fields) {
      SCOPED_TRACE(std::string(form.name) + " in the " + field.name);
      field.write(form.text);
      ASSERT_FALSE(lines.empty());
      // The whole line is compared, so text around the mask must come through unchanged.
      EXPECT_EQ(Last(), field.expected(form.masked));
    }
  }
}

TEST_F(MaskedTrace, ALineWithoutASecretIsWrittenAsItCame) {
  // "Pa55-w0rd" differs from the password, and "%2" is not an escape, so nothing matches.
  Event("redirect").Str("to", "https://localhost:8443/api/key/Pa55-w0rd%2").Int("status", 307);
  EXPECT_EQ(Last(),
            R"({"step":"","event":"redirect","to":"https://localhost:8443/api/key/Pa55-w0rd%2",)"
            R"("status":307})"
            "\n");
}

// Stop dropped the forms, so the same token is now written plainly.
TEST_F(MaskedTrace, SecretsAreForgottenWhenTheTraceStops) {
  Stop();
  Start([this](std::string_view line) {
    lines.emplace_back(line);
    return true;
  });
  Event("e").Str("v", std::string(kToken));
  EXPECT_EQ(Last(), R"({"step":"","event":"e","v":"t0kenABC12"})"
                    "\n");
}

// The line as a peer's text can leave it: escapes of every kind around a
// secret, and a number that spells one.
TEST(MaskLine, EscapesAndNumbersAreReadBeforeTheSecretIsLookedFor) {
  const std::vector<platform::Secret> forms =
      detail::SecretForms("", platform::Secret("s\xf0\x9f\x94\x91"
                                               "9"));
  const std::vector<platform::Secret> digits = detail::SecretForms("", platform::Secret("73154"));
  struct Case {
    const char* name;
    const std::vector<platform::Secret>& forms;
    std::string line;
    std::string expected;
  };
  const Case cases[] = {
      {"\\u escapes with a surrogate pair", forms, R"({"a":"x\u0053\ud83d\udd11\u0039y"})",
       R"({"a":"x***y"})"},
      {"an escape half inside the secret is masked whole", forms,
       R"({"a":"\u0073\ud83d\udd119\u0039"})", R"({"a":"***\u0039"})"},
      {"percent escapes inside a JSON escape", forms, R"({"a":"x%53%F0%9F%94%91%39\/y"})",
       R"({"a":"x***\/y"})"},
      {"a number that spells the secret", digits, R"({"n":1731543,"b":true})",
       R"({"n":"***","b":true})"},
      {"the same digits in a string", digits, R"({"n":"v73154"})", R"({"n":"v***"})"},
      {"a cut escape at the end stays as it was", forms, R"({"a":"%5")", R"({"a":"%5")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::MaskLine(c.line, c.forms), c.expected);
  }
}

}  // namespace
}  // namespace elvano::trace
