/*
 * Tests TakeSecretEnv on POSIX. One test uses a hand-built environment block holding a duplicated
 * entry and a name that only starts the same. The other uses the real environment to check the
 * unset and empty cases.
 */
#include "platform/env.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace elvano::platform {
namespace {

// The entries of the block a process starts with, as /proc/<pid>/environ
// shows them: the variable given twice, as execve allows.
TEST(TakeSecretEnv, OverwritesEveryEntryInPlaceAndUnsetsTheVariable) {
  char first[] = "ELVANO_TEST_SECRET=first-pw";
  char other[] = "ELVANO_TEST_SECRETS=kept";
  char second[] = "ELVANO_TEST_SECRET=second";
  char* block[] = {first, other, second, nullptr};
  char** saved = environ;
  // getenv and unsetenv go through environ, so pointing it at the local array makes TakeSecretEnv
  // scan and overwrite these buffers.
  environ = block;
  const std::optional<Secret> taken = TakeSecretEnv("ELVANO_TEST_SECRET");
  const char* after = std::getenv("ELVANO_TEST_SECRET");
  const std::string kept = std::getenv("ELVANO_TEST_SECRETS");
  // Restored before any ASSERT can return early, so later tests see the real environment again.
  environ = saved;
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(*taken, "first-pw");
  EXPECT_EQ(after, nullptr);
  EXPECT_EQ(kept, "kept");
  // Each value is overwritten to its own length: 8 x's for "first-pw", 6 for "second".
  EXPECT_EQ(std::string(first), "ELVANO_TEST_SECRET=xxxxxxxx");
  EXPECT_EQ(std::string(second), "ELVANO_TEST_SECRET=xxxxxx");
  EXPECT_EQ(std::string(other), "ELVANO_TEST_SECRETS=kept");
}

TEST(TakeSecretEnv, AnUnsetVariableGivesNothingAndAnEmptyOneAnEmptySecret) {
  unsetenv("ELVANO_TEST_SECRET");
  EXPECT_FALSE(TakeSecretEnv("ELVANO_TEST_SECRET").has_value());
  setenv("ELVANO_TEST_SECRET", "", 1);
  const std::optional<Secret> taken = TakeSecretEnv("ELVANO_TEST_SECRET");
  ASSERT_TRUE(taken.has_value());
  EXPECT_TRUE(taken->empty());
  EXPECT_EQ(std::getenv("ELVANO_TEST_SECRET"), nullptr);
}

}  // namespace
}  // namespace elvano::platform
