// Credentials of the stand-in service: Basic authorisation headers, secret
// comparison in constant time, and fresh random machine logins and tokens.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace elvano::localservice {

struct BasicCredentials {
  std::string login;
  std::string password;
};

// Reads an Authorization value "Basic <base64 of login:password>" (scheme
// case-insensitive). The login ends at the first colon; the password may hold
// more. nullopt when the value is not of that form.
std::optional<BasicCredentials> ParseBasicAuthorization(std::string_view header);

// Lower-case hex of the SHA-256 digest.
std::string Sha256Hex(std::string_view data);

// Compares two secrets without a timing that depends on where they differ:
// both are hashed to 32 bytes, then compared with CRYPTO_memcmp.
bool SecretEquals(std::string_view a, std::string_view b);

// Lower-case hex of `bytes` bytes from the OpenSSL random generator. Throws
// std::runtime_error when the generator fails.
std::string RandomHex(std::size_t bytes);

}  // namespace elvano::localservice
