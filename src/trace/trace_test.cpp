#include "trace/trace.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace elvano::trace {
namespace {

class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Start([this](std::string_view line) {
      lines.emplace_back(line);
      return accept;
    });
  }
  void TearDown() override { Stop(); }

  std::vector<std::string> lines;
  bool accept = true;
};

TEST_F(TraceTest, AnEventIsOneJsonLineWithTimeStepNameAndFieldsInOrder) {
  SetStep("machine_registration");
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
  Event("first");
  accept = true;
  Event("second");
  EXPECT_EQ(lines.size(), 1u);
  EXPECT_FALSE(On());
}

TEST_F(TraceTest, ASinkThatThrowsEndsTheTrace) {
  Start([](std::string_view) -> bool { throw std::runtime_error("disk gone"); });
  EXPECT_NO_THROW(Event("lost"));
  EXPECT_FALSE(On());
}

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
  ASSERT_EQ(lines.size(), 800u);
  for (const std::string& line : lines) {
    EXPECT_TRUE(std::regex_match(
        line,
        std::regex(
            R"(\{"t_ms":[0-9.]+,"step":"[^"]*","event":"tick","thread":[0-3],"i":[0-9]+\}\n)")))
        << line;
  }
}

}  // namespace
}  // namespace elvano::trace
