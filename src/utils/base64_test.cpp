/*
 * Checks both Base64 encoders against a table of inputs and their standard and URL-safe forms. It
 * then feeds prefixes of all 256 byte values to the URL-safe encoder, to check that it never emits
 * "/", "+" or "=" and that its length is the unpadded size.
 */
#include "utils/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace elvano::utils {
namespace {

struct Base64Case {
  std::string bytes;
  std::string standard;
  std::string url;
};

// RFC 4648 section 10 vectors, the machine names the service path uses, and
// bytes that hit the two alphabet positions where the alphabets differ.
const Base64Case kCases[] = {
    {"", "", ""},
    {"f", "Zg==", "Zg"},
    {"fo", "Zm8=", "Zm8"},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    {"PC-01", "UEMtMDE=", "UEMtMDE"},
    {"PC-Zo\xc3\xab", "UEMtWm/Dqw==", "UEMtWm_Dqw"},
    {"\xfb\xff\xbf", "+/+/", "-_-_"},
    {std::string(1, '\0'), "AA==", "AA"},
    {"\xff\xfe", "//4=", "__4"},
    {"user:p\xc3\xa4ssword", "dXNlcjpww6Rzc3dvcmQ=", "dXNlcjpww6Rzc3dvcmQ"},
};

TEST(Base64Test, EncodesWithBothAlphabets) {
  for (const Base64Case& c : kCases) {
    EXPECT_EQ(EncodeBase64(c.bytes), c.standard) << c.bytes;
    EXPECT_EQ(EncodeBase64Url(c.bytes), c.url) << c.bytes;
  }
}

TEST(Base64Test, UrlFormNeverHoldsPathOrPaddingCharacters) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  // Prefix lengths step by 7 from 0 to 252, so they cover all three remainders mod 3. Without
  // padding, len bytes give ceil(len * 4 / 3) characters: 7 bytes give 10.
  for (std::size_t len = 0; len <= all.size(); len += 7) {
    const std::string encoded = EncodeBase64Url(all.substr(0, len));
    EXPECT_EQ(encoded.find_first_of("/+="), std::string::npos) << encoded;
    EXPECT_EQ(encoded.size(), (len * 4 + 2) / 3);
  }
}

}  // namespace
}  // namespace elvano::utils
