/*
 * Drives DecodeStringFields through a table of bodies against three fields, iduser, idmac and
 * token, then through single cases for exact-name preference, deep nesting and a NUL after the
 * value. Each table row gives the body, whether decoding must succeed and the expected iduser and
 * token; idmac is decoded but never checked. Failing rows check only the error code, since the
 * fields are not to be read after a failure.
 */
#include "service/decode.h"

#include <gtest/gtest.h>

#include <string>

namespace elvano::service {
namespace {

struct DecodeCase {
  const char* name;
  std::string body;
  bool ok;
  std::string iduser;
  std::string token;
};

// Where a hex escape such as \xff is followed by a letter that is also a hex digit (b, e), the
// literal is split in two, because a C++ hex escape takes every hex digit after it and \xffb would
// be one escape. The nested "token" under "other" shows that only top-level members are matched,
// and "exact after folded repeat wins" that an exact and a folded match fill the same field, the
// later one winning.
const DecodeCase kCases[] = {
    {"both members", R"({"iduser":"m-1","idmac":"PC","token":"t0k"})", true, "m-1", "t0k"},
    {"null body", "null", true, "", ""},
    {"null body with spaces", " \r\n\tnull ", true, "", ""},
    {"empty object", "{}", true, "", ""},
    {"members in other case", R"({"IDUSER":"m-1","Token":"t0k"})", true, "m-1", "t0k"},
    {"member missing", R"({"token":"t0k"})", true, "", "t0k"},
    {"null member", R"({"iduser":null,"token":"t0k"})", true, "", "t0k"},
    {"later repeat wins", R"({"token":"a","token":"b"})", true, "", "b"},
    {"later repeat in other case wins", R"({"token":"a","TOKEN":"b"})", true, "", "b"},
    {"exact after folded repeat wins", R"({"TOKEN":"a","token":"b"})", true, "", "b"},
    {"null repeat keeps the string", R"({"token":"a","token":null})", true, "", "a"},
    {"bytes after the object", R"({"token":"t"} trailing garbage [)", true, "", "t"},
    {"second value ignored", R"({"token":"t"}{"token":"x"})", true, "", "t"},
    {"bytes after null", "null,[", true, "", ""},
    {"unknown members at any depth",
     R"({"other":{"token":"x","deep":[1,{"iduser":"y"}]},"list":[1,2.5e3,null,true,"s"],)"
     R"("n":-1,"big":18446744073709551616,"token":"t"})",
     true, "", "t"},
    {"escapes decoded", R"({"token":"a\nb\t\u00e9\"\\\/\ud83d\ude00"})", true, "",
     "a\nb\t\xc3\xa9\"\\/\xf0\x9f\x98\x80"},
    {"invalid UTF-8 becomes U+FFFD",
     "{\"token\":\"a\xff"
     "b\"}",
     true, "",
     "a\xef\xbf\xbd"
     "b"},
    {"unpaired surrogate in an unknown member", R"({"iduser":"m","token":"t","note":"\ud800"})",
     true, "m", "t"},
    {"unpaired surrogates in a matched member become U+FFFD",
     R"({"token":"a\ud800b\udc00c\ud800"})", true, "",
     "a\xef\xbf\xbd"
     "b\xef\xbf\xbd"
     "c\xef\xbf\xbd"},
    {"high surrogate before a non-surrogate escape", R"({"token":"\ud83d\u0041"})", true, "",
     "\xef\xbf\xbd"
     "A"},
    {"number beyond a double in an unknown member",
     R"({"iduser":"m","token":"t","big":1e400,"neg":-1E+999,"tiny":1e-400})", true, "m", "t"},
    {"400-digit integer in an unknown member",
     "{\"token\":\"t\",\"n\":" + std::string(400, '9') + "}", true, "", "t"},
    {"Kelvin sign folds to k",
     "{\"to\xe2\x84\xaa"
     "en\":\"t\"}",
     true, "", "t"},
    {"escaped Kelvin sign folds to k", R"({"TO\u212AEN":"t"})", true, "", "t"},
    {"long s folds to s",
     "{\"idu\xc5\xbf"
     "er\":\"m\"}",
     true, "m", ""},
    {"other look-alike does not match",
     "{\"to\xc4\xb7"
     "en\":\"t\"}",
     true, "", ""},
    {"longer name does not match", R"({"tokens":"x","toke":"y"})", true, "", ""},
    {"empty body", "", false, "", ""},
    {"only spaces", "   ", false, "", ""},
    {"not JSON", "<html>oops</html>", false, "", ""},
    {"array", R"([{"token":"t"}])", false, "", ""},
    {"empty array", "[]", false, "", ""},
    {"string", R"("token")", false, "", ""},
    {"number", "42", false, "", ""},
    {"boolean", "true", false, "", ""},
    {"number member", R"({"token":12})", false, "", ""},
    {"number beyond a double in a matched member", R"({"token":1e400})", false, "", ""},
    {"surrogate escape cut short", R"({"token":"\ud8"})", false, "", ""},
    {"number without digits", R"({"n":-,"token":"t"})", false, "", ""},
    {"number member in other case", R"({"Token":1.5})", false, "", ""},
    {"boolean member", R"({"iduser":false})", false, "", ""},
    {"object member", R"({"token":{}})", false, "", ""},
    {"array member", R"({"token":["t"]})", false, "", ""},
    {"unterminated object", R"({"token":"t")", false, "", ""},
    {"trailing comma", R"({"token":"t",})", false, "", ""},
    {"raw control character", "{\"token\":\"a\x01\"}", false, "", ""},
    {"broken unknown member", R"({"other":[1,}],"token":"t"})", false, "", ""},
    {"single quotes", "{'token':'t'}", false, "", ""},
};

TEST(DecodeStringFieldsTest, Table) {
  // Fresh strings for each row, so a value left by one row cannot make the next one pass.
  for (const DecodeCase& c : kCases) {
    std::string iduser;
    std::string idmac;
    std::string token;
    Status status =
        DecodeStringFields(c.body, {{"iduser", &iduser}, {"idmac", &idmac}, {"token", &token}});
    // ASSERT_EQ inside the loop returns from the test, so the first row whose success differs
    // stops every later row from running.
    ASSERT_EQ(status.ok(), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(status.error(), "PARSE_ERROR") << c.name;
      continue;
    }
    EXPECT_EQ(iduser, c.iduser) << c.name;
    EXPECT_EQ(token, c.token) << c.name;
  }
}

// The member "KEY" folds to the field "key" as well as matching "KEY" exactly; only the
// exact-first rule sends "u" to upper while "l" goes to lower.
TEST(DecodeStringFieldsTest, ExactMatchIsPreferredOverAFoldedOne) {
  // Two fields that differ only in case: each exact name reaches its own field.
  std::string lower;
  std::string upper;
  ASSERT_TRUE(DecodeStringFields(R"({"KEY":"u","key":"l"})", {{"key", &lower}, {"KEY", &upper}}));
  EXPECT_EQ(lower, "l");
  EXPECT_EQ(upper, "u");
}

// 200000 levels of brackets inside an unknown member: nesting depth alone must not fail the
// decode, and the token after it must still be read.
TEST(DecodeStringFieldsTest, DeeplyNestedUnknownMemberIsSkipped) {
  const std::size_t depth = 200000;
  const std::string body =
      "{\"other\":" + std::string(depth, '[') + std::string(depth, ']') + ",\"token\":\"t\"}";
  std::string token;
  ASSERT_TRUE(DecodeStringFields(body, {{"token", &token}}));
  EXPECT_EQ(token, "t");
}

TEST(DecodeStringFieldsTest, BodyWithEmbeddedNulAfterTheValueIsRead) {
  // The length 18 is given because constructing from the literal alone would stop at the NUL: 13
  // bytes of object, the NUL, then "rest"; decoding reads one value and ignores what follows.
  const std::string body("{\"token\":\"t\"}\0rest", 18);
  std::string token;
  ASSERT_TRUE(DecodeStringFields(body, {{"token", &token}}));
  EXPECT_EQ(token, "t");
}

}  // namespace
}  // namespace elvano::service
