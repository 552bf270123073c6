// The Windows lookup: Winsock loaded at the first lookup, the addresses found
// given back as text.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "platform/name_lookup.h"

namespace elvano::platform {
namespace {

TEST(LookUpNameWin32, NamesAndAddressesAreFoundAsText) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (const char* host : {"localhost", "127.0.0.1"}) {
    const NameLookup found = LookUpName(host, deadline);
    EXPECT_EQ(found.answer, LookupAnswer::Found) << host;
    EXPECT_NE(std::find(found.addresses.begin(), found.addresses.end(), "127.0.0.1"),
              found.addresses.end())
        << host;
  }
}

}  // namespace
}  // namespace elvano::platform
