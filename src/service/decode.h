// Decoding of a success answer's body into a record of string fields.
//
// One JSON value is read from the start of the body and whatever follows it is
// ignored. The value must be an object, or the literal null, which leaves every
// field as it is. Each member at the top of the object is matched to a field
// by name: exactly first, otherwise without regard to letter case, with
// Unicode simple case folding, so that besides the ASCII letters "K" (U+212A
// KELVIN SIGN) matches a "k" and "ſ" (U+017F LATIN SMALL LETTER LONG S) an "s".
// A member that matches no field is skipped, whatever it holds. A matched
// member holding null leaves its field as it is; when a field is matched twice,
// the later string wins. Escapes are decoded; an escaped unpaired surrogate
// and a byte outside valid UTF-8 inside a string become U+FFFD.
//
// Any valid JSON value is read: numbers are only checked for syntax, whatever
// their size (1e400), and members that match no field may hold anything.
// Fails with "PARSE_ERROR" for an empty body, text that is not JSON, a value
// that is neither an object nor null, and a matched member whose value is
// neither a string nor null. After a failure the fields must not be used.
// Every buffer the decoding fills on its way (the reader's, a rewritten copy
// of the body) is wiped when it is freed: the body may hold a secret.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

#include "common/result.h"
#include "platform/secret.h"

namespace elvano::service {

struct StringField {
  std::string_view name;  // the member name, ASCII
  // Where the member's text goes: a secret's buffer for a token or a private
  // key, so that no copy of it is left in freed memory.
  std::variant<std::string*, platform::SecretText*> value;
};

Status DecodeStringFields(std::string_view body, std::initializer_list<StringField> fields);

}  // namespace elvano::service
