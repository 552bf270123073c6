#include "platform/secret.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace elvano::platform {
namespace {

// True when the `count` bytes at `bytes` are all zero. The bytes are those a
// string held (its buffer stays allocated while the string lives).
bool AllZero(const char* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (bytes[i] != '\0') return false;
  }
  return true;
}

// Both a string kept in the object itself (short) and one on the heap (long),
// with spare capacity holding an earlier, longer text.
TEST(WipeString, ZeroesEveryByteOfTheBufferAndEmptiesIt) {
  for (const std::string& initial : {std::string("pw"), std::string(100, 'k')}) {
    std::string text = initial;
    text.resize(1);  // the rest of the earlier text stays in the buffer
    const char* buffer = text.data();
    const std::size_t capacity = text.capacity();
    WipeString(text);
    EXPECT_TRUE(text.empty());
    ASSERT_EQ(text.data(), buffer);
    EXPECT_TRUE(AllZero(buffer, capacity)) << initial.size();
  }
}

TEST(Secret, TakingAStringWipesWhatTheSourceKept) {
  std::string short_text = "s3cret";
  const char* short_buffer = short_text.data();
  Secret secret(std::move(short_text));
  EXPECT_TRUE(secret == "s3cret");
  EXPECT_TRUE(AllZero(short_buffer, 6));
}

TEST(Secret, MovingWipesTheSourceAndCopyingKeepsBoth) {
  Secret first(std::string("t0ken"));
  const char* first_buffer = first.view().data();
  Secret second(std::move(first));
  EXPECT_TRUE(second == "t0ken");
  EXPECT_TRUE(first.empty());  // NOLINT(bugprone-use-after-move): what a move leaves matters
  EXPECT_TRUE(AllZero(first_buffer, 5));

  Secret third;
  third = second;
  EXPECT_TRUE(third == "t0ken");
  EXPECT_TRUE(second == "t0ken");

  Secret long_one(std::string(64, 'p'));
  third = std::move(long_one);
  EXPECT_EQ(third.view(), std::string(64, 'p'));
  EXPECT_TRUE(long_one.empty());  // NOLINT(bugprone-use-after-move)
}

// The blocks given back through WipingFree, as the observer saw them: wiped
// or not, and their size.
struct Given {
  static inline std::vector<std::pair<bool, std::size_t>> blocks;
  static void observe(const void* block, std::size_t size) {
    blocks.emplace_back(AllZero(static_cast<const char*>(block), size), size);
  }
};

TEST(WipingAllocation, BlocksAreAlignedKeepTheirBytesAndAreWipedWhenGivenBack) {
  Given::blocks.clear();
  ObserveWipedBlocksForTesting(Given::observe);
  char* text = WipingStrdup("a token of 24 bytes long");
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "a token of 24 bytes long");
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(text) % alignof(std::max_align_t), 0u);
  // Grown: the bytes move to a new block, the old one (25 bytes) is wiped.
  char* grown = static_cast<char*>(WipingRealloc(text, 4096));
  ASSERT_NE(grown, nullptr);
  EXPECT_STREQ(grown, "a token of 24 bytes long");
  // Shrunk: what fits is kept.
  char* shrunk = static_cast<char*>(WipingRealloc(grown, 7));
  ASSERT_NE(shrunk, nullptr);
  EXPECT_EQ(std::string_view(shrunk, 7), "a token");
  auto* zeros = static_cast<unsigned char*>(WipingCalloc(3, 5));
  ASSERT_NE(zeros, nullptr);
  EXPECT_TRUE(AllZero(reinterpret_cast<const char*>(zeros), 15));
  WipingFree(shrunk);
  WipingFree(zeros);
  WipingFree(nullptr);
  ObserveWipedBlocksForTesting(nullptr);
  const std::vector<std::pair<bool, std::size_t>> expected = {
      {true, 25}, {true, 4096}, {true, 7}, {true, 15}};
  EXPECT_EQ(Given::blocks, expected);
  EXPECT_EQ(WipingCalloc(SIZE_MAX / 2, 3), nullptr);  // the product overflows
}

}  // namespace
}  // namespace elvano::platform
