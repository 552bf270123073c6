#include "openssh_key.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

#include "base64.h"

namespace elvano::localservice {
namespace {

constexpr std::string_view kKeyType = "ssh-ed25519";
constexpr std::size_t kLineWidth = 70;

// SSH wire encoding (RFC 4251): big-endian uint32 and length-prefixed strings.
void putUint32(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value >> 24 & 0xFF);
  out += static_cast<char>(value >> 16 & 0xFF);
  out += static_cast<char>(value >> 8 & 0xFF);
  out += static_cast<char>(value & 0xFF);
}

void putString(std::string& out, std::string_view bytes) {
  putUint32(out, static_cast<std::uint32_t>(bytes.size()));
  out += bytes;
}

std::string_view view(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

std::string publicBlob(const Ed25519Public& public_key) {
  std::string blob;
  putString(blob, kKeyType);
  putString(blob, view(public_key.data(), public_key.size()));
  return blob;
}

// Wipes a string holding key material before it is released.
struct Wiped {
  std::string text;
  ~Wiped() { OPENSSL_cleanse(text.data(), text.size()); }
};

}  // namespace

SshKeyPair FormatEd25519KeyPair(const Ed25519Seed& seed, const Ed25519Public& public_key,
                                std::string_view comment, std::uint32_t check) {
  const std::string blob = publicBlob(public_key);

  Wiped secret;
  putUint32(secret.text, check);
  putUint32(secret.text, check);
  putString(secret.text, kKeyType);
  putString(secret.text, view(public_key.data(), public_key.size()));
  // The private part is the 32-byte seed followed by the public key.
  putUint32(secret.text, 64);
  secret.text += view(seed.data(), seed.size());
  secret.text += view(public_key.data(), public_key.size());
  putString(secret.text, comment);
  for (char pad = 1; secret.text.size() % 8 != 0; ++pad) secret.text += pad;

  Wiped file;
  file.text = std::string("openssh-key-v1") + '\0';
  putString(file.text, "none");
  putString(file.text, "none");
  putString(file.text, "");
  putUint32(file.text, 1);
  putString(file.text, blob);
  putString(file.text, secret.text);

  Wiped encoded{EncodeBase64(file.text)};
  SshKeyPair pair;
  pair.private_key = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  for (std::size_t pos = 0; pos < encoded.text.size(); pos += kLineWidth) {
    pair.private_key.append(encoded.text, pos, kLineWidth);
    pair.private_key += '\n';
  }
  pair.private_key += "-----END OPENSSH PRIVATE KEY-----\n";

  pair.public_key = std::string(kKeyType) + ' ' + EncodeBase64(blob);
  if (!comment.empty()) {
    pair.public_key += ' ';
    pair.public_key += comment;
  }
  pair.public_key += '\n';
  return pair;
}

SshKeyPair GenerateEd25519KeyPair(std::string_view comment) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1) {
    throw std::runtime_error("Ed25519 key generation failed");
  }
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(raw, EVP_PKEY_free);

  Ed25519Seed seed{};
  Ed25519Public public_key{};
  std::size_t seed_length = seed.size();
  std::size_t public_length = public_key.size();
  std::uint32_t check = 0;
  const bool ok = EVP_PKEY_get_raw_private_key(key.get(), seed.data(), &seed_length) == 1 &&
                  EVP_PKEY_get_raw_public_key(key.get(), public_key.data(), &public_length) == 1 &&
                  seed_length == seed.size() && public_length == public_key.size() &&
                  RAND_bytes(reinterpret_cast<unsigned char*>(&check), sizeof check) == 1;
  if (!ok) {
    OPENSSL_cleanse(seed.data(), seed.size());
    throw std::runtime_error("Ed25519 key export failed");
  }
  SshKeyPair pair = FormatEd25519KeyPair(seed, public_key, comment, check);
  OPENSSL_cleanse(seed.data(), seed.size());
  return pair;
}

}  // namespace elvano::localservice
