/*
 * Pins the strict rules of both decoders with table cases. Each accepted value has one spelling,
 * and the tables reject padding, the other alphabet, bad lengths and set unused bits. A round trip
 * against the shared encoder and the encoder's own padding are also checked.
 */
#include "base64.h"

#include <gtest/gtest.h>

namespace elvano::localservice {
namespace {

struct UrlCase {
  const char* text;
  std::optional<std::string> decoded;
};

class DecodeBase64UrlTest : public testing::TestWithParam<UrlCase> {};

TEST_P(DecodeBase64UrlTest, DecodesOnlyCanonicalUnpaddedText) {
  EXPECT_EQ(DecodeBase64Url(GetParam().text), GetParam().decoded) << GetParam().text;
}

// "-_-_" and "+/+/" expect the same bytes, so each alphabet's last two characters take the values
// 62 and 63 only in its own decoder. In "UEMt%2F", percent escapes are not undone, so "%" is
// simply an unknown character.
INSTANTIATE_TEST_SUITE_P(Cases, DecodeBase64UrlTest,
                         testing::Values(UrlCase{"UEMtMDE", "PC-01"},
                                         UrlCase{"UEMtWm_Dqw", "PC-Zo\xC3\xAB"}, UrlCase{"", ""},
                                         UrlCase{"-_-_", "\xFB\xFF\xBF"},
                                         UrlCase{"UEMtMDE=", std::nullopt},    // padding
                                         UrlCase{"UEMtWm/Dqw", std::nullopt},  // standard alphabet
                                         UrlCase{"UEMt+DE", std::nullopt},     // standard alphabet
                                         UrlCase{"UEMtM", std::nullopt},       // 4n+1 characters
                                         UrlCase{"UEMtMDF", std::nullopt},     // unused bits set
                                         UrlCase{"UE Mt", std::nullopt},       // space
                                         UrlCase{"UEMt%2F", std::nullopt}));   // escape not decoded

// Grows the input one byte at a time, covering every byte value and every length from 1 to 256,
// and so every tail length modulo 3. ASSERT stops at the first failing length, which the message
// names.
TEST(DecodeBase64UrlTest, RoundTripsEveryByteValueAndLength) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) {
    bytes += static_cast<char>(i);
    const std::string encoded = EncodeBase64Url(bytes);
    // The encoder must never emit padding or standard-alphabet characters, which the URL decoder
    // would reject.
    ASSERT_EQ(encoded.find_first_of("+/="), std::string::npos);
    ASSERT_EQ(DecodeBase64Url(encoded), bytes) << i;
  }
}

struct StdCase {
  const char* text;
  std::optional<std::string> decoded;
};

class DecodeBase64Test : public testing::TestWithParam<StdCase> {};

TEST_P(DecodeBase64Test, RequiresPaddingAndTheStandardAlphabet) {
  EXPECT_EQ(DecodeBase64(GetParam().text), GetParam().decoded) << GetParam().text;
}

// "YQ==YQ==" has padding in the middle. Only trailing padding is stripped, so the inner "=" fails
// as an unknown character.
INSTANTIATE_TEST_SUITE_P(Cases, DecodeBase64Test,
                         testing::Values(StdCase{"YWxcN1T6w3LerkR7", "alice:secret"},
                                         StdCase{"YQ==", "a"}, StdCase{"YWI=", "ab"},
                                         StdCase{"", ""}, StdCase{"+/+/", "\xFB\xFF\xBF"},
                                         StdCase{"YQ", std::nullopt},    // no padding
                                         StdCase{"YQ=", std::nullopt},   // short padding
                                         StdCase{"Y===", std::nullopt},  // too much padding
                                         StdCase{"YQ==YQ==", std::nullopt},
                                         StdCase{"-_-_", std::nullopt},    // URL alphabet
                                         StdCase{"YR==", std::nullopt}));  // unused bits set

TEST(EncodeBase64Test, PadsToFourCharacters) {
  EXPECT_EQ(EncodeBase64(""), "");
  EXPECT_EQ(EncodeBase64("a"), "YQ==");
  EXPECT_EQ(EncodeBase64("ab"), "YWI=");
  EXPECT_EQ(EncodeBase64("abc"), "YWJj");
  EXPECT_EQ(EncodeBase64("\xFB\xFF\xBF"), "+/+/");
}

}  // namespace
}  // namespace elvano::localservice
