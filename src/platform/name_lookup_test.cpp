#include "platform/name_lookup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/run_within.h"

namespace elvano::platform {
namespace {

using lookup_detail::Clock;
using lookup_detail::Outcome;
using lookup_detail::Status;
using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(ShortestQueryWait, FirstServerGetsTheTimeoutLaterOnesAShare) {
  struct Row {
    int timeout;
    int servers;
    int expected;
  };
  // What glibc gave a silent server in each case: "timeout:3" alone waits
  // 3 s; three servers with "timeout:3" wait 3, 2 and 4 s.
  const Row rows[] = {{3, 1, 3}, {5, 2, 5}, {3, 3, 2}, {5, 3, 3},
                      {1, 3, 1}, {1, 2, 1}, {0, 1, 1}, {30, 3, 20}};
  for (const Row& row : rows) {
    EXPECT_EQ(lookup_detail::ShortestQueryWait(row.timeout, row.servers), seconds(row.expected))
        << "timeout:" << row.timeout << " with " << row.servers << " servers";
  }
}

TEST(RunWithin, LookupPastTheDeadlineIsLeftBehind) {
  const auto start = Clock::now();
  const std::optional<Outcome> outcome = RunWithin<Outcome>(
      [] {
        std::this_thread::sleep_for(seconds(2));
        return Outcome{Status::Found, {"192.0.2.1"}, seconds(2)};
      },
      start + milliseconds(100));
  EXPECT_FALSE(outcome.has_value());
  EXPECT_LT(Clock::now() - start, seconds(1));
}

TEST(RunWithin, LookupInTimeGivesItsOutcome) {
  const std::optional<Outcome> outcome = RunWithin<Outcome>(
      [] {
        return Outcome{Status::TryAgain, {}, milliseconds(7)};
      },
      Clock::now() + seconds(10));
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->status, Status::TryAgain);
  EXPECT_EQ(outcome->took, milliseconds(7));
}

// A thread that gave its outcome in time has ended when the call returns:
// the copies it held (here 300 ms to free on another thread) are freed by then, and
// nothing of a finished step runs on while the process goes on or ends.
TEST(RunWithin, ThreadThatGaveItsOutcomeHasEndedOnReturn) {
  struct SlowToFree {
    std::shared_ptr<std::atomic<int>> alive;
    std::thread::id caller = std::this_thread::get_id();
    explicit SlowToFree(std::shared_ptr<std::atomic<int>> count) : alive(std::move(count)) {
      ++*alive;
    }
    SlowToFree(const SlowToFree& other) : alive(other.alive), caller(other.caller) { ++*alive; }
    SlowToFree& operator=(const SlowToFree&) = delete;
    ~SlowToFree() {
      if (std::this_thread::get_id() != caller) std::this_thread::sleep_for(milliseconds(300));
      --*alive;
    }
  };
  const auto alive = std::make_shared<std::atomic<int>>(0);
  const SlowToFree held(alive);
  const std::optional<int> outcome =
      RunWithin<int>([held] { return 5; }, Clock::now() + seconds(10));
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, 5);
  EXPECT_EQ(*alive, 1) << "copies of the work still held after the call (the test's own is 1)";
}

// The bound follows the step the work is in: one that comes earlier once the
// work has moved on (connecting, after the lookup) ends the wait then, not
// at the bound first given.
TEST(RunWithin, BoundThatComesEarlierOnceTheWorkMovedOnEndsTheWait) {
  const auto start = Clock::now();
  const auto stepped = std::make_shared<std::atomic<bool>>(false);
  const std::optional<int> outcome = RunWithin<int>(
      [stepped] {
        *stepped = true;
        std::this_thread::sleep_for(seconds(3));
        return 1;
      },
      [stepped, start] { return *stepped ? start + milliseconds(200) : start + seconds(10); });
  EXPECT_FALSE(outcome.has_value());
  EXPECT_LT(Clock::now() - start, seconds(2));
}

TEST(LookUpName, HostsFileNameIsFoundWithItsAddresses) {
  const NameLookup found = LookUpName("localhost", Clock::now() + seconds(10));
  EXPECT_EQ(found.answer, LookupAnswer::Found);
  EXPECT_THAT(found.addresses, ::testing::Contains("127.0.0.1"));
  EXPECT_EQ(found.code, 0);
  EXPECT_EQ(found.reason, "");
}

TEST(LookUpName, FailureCarriesTheResolversCodeAndText) {
  const NameLookup missing = LookUpName("elvano-test.invalid", Clock::now() + seconds(10));
  EXPECT_NE(missing.answer, LookupAnswer::Found);
  EXPECT_NE(missing.code, 0);
  EXPECT_EQ(missing.reason, lookup_detail::ReasonOfGetAddrInfo(missing.code));
}

TEST(ReasonOfGetAddrInfo, NamesTheCodeAndGivesTheResolversText) {
  const std::pair<int, std::string> rows[] = {
      {0, ""},
      {EAI_NONAME, "EAI_NONAME: Name or service not known"},
      {EAI_AGAIN, "EAI_AGAIN: Temporary failure in name resolution"},
      {EAI_FAIL, "EAI_FAIL: Non-recoverable failure in name resolution"},
  };
  for (const auto& [code, reason] : rows) {
    EXPECT_EQ(lookup_detail::ReasonOfGetAddrInfo(code), reason) << code;
  }
}

}  // namespace
}  // namespace elvano::platform
