/*
 * Creates or reuses a private certificate authority and a server certificate for localhost, stored
 * as four PEM files. EnsureTlsMaterial first reads the existing files and keeps them when both
 * keys parse, each certificate matches its key and the authority's key verifies the server's
 * signature. Otherwise it makes two new P-256 keys, a self-signed authority and a server
 * certificate signed by it. It then writes the keys with mode 0600 and the certificates with 0644.
 */
#include "tls_material.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <optional>
#include <string>

#include "files.h"

namespace elvano::localservice {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;
using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

// Ten years of 365 days, 315,360,000 seconds, ignoring leap days.
constexpr long kValiditySeconds = 10L * 365 * 24 * 60 * 60;

// Null when generation fails; the caller checks both keys before use.
KeyPtr newKey() { return KeyPtr(EVP_EC_gen("P-256"), EVP_PKEY_free); }

bool addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Passing the issuer lets the authority key identifier extension copy the issuer's subject key
  // identifier.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

bool setName(X509_NAME* name, const char* common_name) {
  return X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                    reinterpret_cast<const unsigned char*>("Elvano local service"),
                                    -1, -1, 0) == 1 &&
         X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                    reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                                    0) == 1;
}

// A certificate for `key` with a random serial, valid from now; the caller
// adds the subject, issuer and extensions.
CertPtr newCertificate(EVP_PKEY* key) {
  CertPtr cert(X509_new(), X509_free);
  unsigned char serial[16];
  // Sixteen random bytes give a serial that a reissued certificate is unlikely to repeat.
  if (!cert || RAND_bytes(serial, sizeof serial) != 1) return CertPtr(nullptr, X509_free);
  // Clearing the top bit keeps the DER integer positive, because a set high bit would read as a
  // negative serial.
  serial[0] &= 0x7F;  // positive
  std::unique_ptr<BIGNUM, decltype(&BN_free)> bn(BN_bin2bn(serial, sizeof serial, nullptr),
                                                 BN_free);
  // Version value 2 means an X.509 v3 certificate, which is needed for the extensions. notBefore
  // starts an hour in the past, so a client whose clock lags slightly still accepts it.
  const bool ok = bn && X509_set_version(cert.get(), 2) == 1 &&
                  BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get())) != nullptr &&
                  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60 * 60) != nullptr &&
                  X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValiditySeconds) != nullptr &&
                  X509_set_pubkey(cert.get(), key) == 1;
  return ok ? std::move(cert) : CertPtr(nullptr, X509_free);
}

CertPtr makeAuthority(EVP_PKEY* key) {
  CertPtr cert = newCertificate(key);
  X509* c = cert.get();
  // Self-signed: the issuer equals the subject and the certificate is its own extension issuer.
  // pathlen:0 lets it sign only end-entity certificates. The subject key identifier is added
  // before the authority key identifier so the latter can copy it.
  const bool ok = c != nullptr && setName(X509_get_subject_name(c), "Elvano local service CA") &&
                  X509_set_issuer_name(c, X509_get_subject_name(c)) == 1 &&
                  addExtension(c, c, NID_basic_constraints, "critical,CA:TRUE,pathlen:0") &&
                  addExtension(c, c, NID_key_usage, "critical,keyCertSign,cRLSign") &&
                  addExtension(c, c, NID_subject_key_identifier, "hash") &&
                  addExtension(c, c, NID_authority_key_identifier, "keyid:always") &&
                  X509_sign(c, key, EVP_sha256()) > 0;
  return ok ? std::move(cert) : CertPtr(nullptr, X509_free);
}

CertPtr makeServer(EVP_PKEY* key, X509* ca, EVP_PKEY* ca_key) {
  CertPtr cert = newCertificate(key);
  X509* c = cert.get();
  const bool ok = c != nullptr && setName(X509_get_subject_name(c), "localhost") &&
                  X509_set_issuer_name(c, X509_get_subject_name(ca)) == 1 &&
                  addExtension(c, ca, NID_basic_constraints, "critical,CA:FALSE") &&
                  addExtension(c, ca, NID_key_usage, "critical,digitalSignature") &&
                  addExtension(c, ca, NID_ext_key_usage, "serverAuth") &&
                  addExtension(c, ca, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1") &&
                  addExtension(c, ca, NID_subject_key_identifier, "hash") &&
                  addExtension(c, ca, NID_authority_key_identifier, "keyid:always") &&
                  X509_sign(c, ca_key, EVP_sha256()) > 0;
  return ok ? std::move(cert) : CertPtr(nullptr, X509_free);
}

std::optional<std::string> certificatePem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return std::nullopt;
  char* data = nullptr;
  // data points into the BIO's buffer, so it is copied into the string before the BIO is freed.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// The key's PEM text lives in a memory BIO that is cleared when freed.
Status writeKey(const std::filesystem::path& path, EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_secmem()), BIO_free);
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return Fail("TLS_SETUP_ERROR");
  }
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  // The view points into the BIO, so it must be written before this function returns and frees the
  // BIO.
  return WriteFileAtomically(path, std::string_view(data, static_cast<std::size_t>(size)), 0600);
}

KeyPtr readKey(const std::filesystem::path& path) {
  // Null when the file is missing or holds no parsable key, which makes existingSetUsable report
  // false.
  BioPtr bio(BIO_new_file(path.c_str(), "r"), BIO_free);
  if (!bio) return KeyPtr(nullptr, EVP_PKEY_free);
  return KeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
}

CertPtr readCertificate(const std::filesystem::path& path) {
  BioPtr bio(BIO_new_file(path.c_str(), "r"), BIO_free);
  if (!bio) return CertPtr(nullptr, X509_free);
  return CertPtr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
}

// The files on disk form a usable set: both keys readable, each certificate
// matching its key, the server certificate signed by the authority.
bool existingSetUsable(const TlsFiles& files) {
  KeyPtr ca_key = readKey(files.ca_key);
  KeyPtr server_key = readKey(files.server_key);
  CertPtr ca = readCertificate(files.ca_certificate);
  CertPtr server = readCertificate(files.server_certificate);
  // X509_verify checks the server certificate's signature with the authority's private key, which
  // also holds the public half.
  return ca_key && server_key && ca && server &&
         X509_check_private_key(ca.get(), ca_key.get()) == 1 &&
         X509_check_private_key(server.get(), server_key.get()) == 1 &&
         X509_verify(server.get(), ca_key.get()) == 1;
}

Status writeCertificate(const std::filesystem::path& path, X509* cert) {
  std::optional<std::string> pem = certificatePem(cert);
  if (!pem) return Fail("TLS_SETUP_ERROR");
  // Certificates are public, so they are readable by others, unlike the keys.
  return WriteFileAtomically(path, *pem, 0644);
}

}  // namespace

TlsFiles TlsFilesIn(const std::filesystem::path& dir) {
  // The order follows TlsFiles' fields: CA certificate, CA key, server certificate, server key.
  return {dir / "ca.pem", dir / "ca-key.pem", dir / "server.pem", dir / "server-key.pem"};
}

Result<TlsFiles> EnsureTlsMaterial(const std::filesystem::path& dir) {
  const TlsFiles files = TlsFilesIn(dir);
  // If any piece is unusable, all four are replaced, including the authority, so clients must
  // trust the new ca.pem.
  if (existingSetUsable(files)) return files;

  KeyPtr ca_key = newKey();
  KeyPtr server_key = newKey();
  if (!ca_key || !server_key) return Fail("TLS_SETUP_ERROR");
  CertPtr ca = makeAuthority(ca_key.get());
  if (!ca) return Fail("TLS_SETUP_ERROR");
  CertPtr server = makeServer(server_key.get(), ca.get(), ca_key.get());
  if (!server) return Fail("TLS_SETUP_ERROR");
  // Keys first: a certificate on disk never points at a key that is missing.
  for (const Status& written :
       {writeKey(files.ca_key, ca_key.get()), writeKey(files.server_key, server_key.get()),
        writeCertificate(files.ca_certificate, ca.get()),
        writeCertificate(files.server_certificate, server.get())}) {
    // Every write in the list runs, left to right, before this loop checks any of them, so a
    // failure is reported only after all four writes were tried.
    if (!written) return Fail("TLS_SETUP_ERROR");
  }
  return files;
}

}  // namespace elvano::localservice
