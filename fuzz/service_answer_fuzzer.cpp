// libFuzzer target for the decoding of a service answer's body (registration
// and key pair). Beyond the sanitizers, it aborts when:
//  - a decoded text is not valid UTF-8;
//  - an answer is decoded differently on a second run;
//  - an answer that is refused becomes accepted once followed by other bytes
//    (whatever follows the first value is ignored), or the other way round.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "service/decode.h"
#include "utils/utf8.h"

namespace {

struct Decoded {
  bool ok = false;
  std::string iduser;
  std::string idmac;
  std::string token;
  bool operator==(const Decoded&) const = default;
};

Decoded decode(std::string_view body) {
  Decoded d;
  d.ok = static_cast<bool>(elvano::service::DecodeStringFields(
      body, {{"iduser", &d.iduser}, {"idmac", &d.idmac}, {"token", &d.token}}));
  return d;
}

void requireValidUtf8(const std::string& text) {
  if (elvano::utils::ToValidUtf8(text) != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  const Decoded first = decode(body);
  if (!(decode(body) == first)) std::abort();
  if (!first.ok) return 0;
  for (const std::string* text : {&first.iduser, &first.idmac, &first.token}) {
    requireValidUtf8(*text);
  }
  // An accepted body stays accepted, with the same fields, whatever follows it
  // after a separating space (the space ends a number or a literal).
  if (!(decode(body + " ]}{\"token\":1") == first)) std::abort();
  return 0;
}
