// Ed25519 key pairs in the OpenSSH formats: the one-line public key and the
// unencrypted "openssh-key-v1" private key file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace elvano::localservice {

struct SshKeyPair {
  std::string public_key;   // "ssh-ed25519 <base64> <comment>\n"
  std::string private_key;  // PEM-style armour around openssh-key-v1, ending "\n"
};

using Ed25519Seed = std::array<unsigned char, 32>;
using Ed25519Public = std::array<unsigned char, 32>;

// A fresh key pair from OpenSSL (EVP_PKEY_ED25519). Throws std::runtime_error
// when OpenSSL fails.
SshKeyPair GenerateEd25519KeyPair(std::string_view comment);

// The two texts for a given key: cipher and KDF "none", one key, the two
// check integers equal to `check`, padding 1, 2, 3... to a multiple of 8,
// base64 lines of 70 characters.
SshKeyPair FormatEd25519KeyPair(const Ed25519Seed& seed, const Ed25519Public& public_key,
                                std::string_view comment, std::uint32_t check);

}  // namespace elvano::localservice
