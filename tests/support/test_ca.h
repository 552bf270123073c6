// A throwaway certificate authority for tests: made in a fresh temporary
// folder, removed with the object. Issues server certificates for loopback
// names with the OpenSSL API (P-256 keys, SHA-256 signatures).
//
//   elvano::testing::TestCa ca;
//   auto leaf = ca.Issue({"DNS:localhost", "IP:127.0.0.1"});
//   setenv("SSL_CERT_FILE", ca.cert_path().c_str(), 1);
//   httplib::SSLServer server(leaf.cert_path.c_str(), leaf.key_path.c_str());
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace elvano::testing {

// Owns a temporary folder, a self-signed root key and certificate, and a count of issued leaves.
// Every file it writes lives in that folder, so leaf paths stop being valid once the object is
// destroyed. It is not copyable, since two copies would remove the same folder and free the same
// key.
class TestCa {
 public:
  // Paths of one issued server certificate and its unencrypted private key, both PEM files inside
  // dir().
  struct Leaf {
    std::string cert_path;
    std::string key_path;
  };

  // The steps run in order: the folder must exist before ca.pem is written, and key_ must be set
  // before makeCert signs the root with it. The root passes no issuer, so it is self-signed with
  // CA extensions; with issued_ still 0, its serial is 1000.
  TestCa() {
    std::string pattern = (std::filesystem::temp_directory_path() / "elvano-ca-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    dir_ = pattern;
    key_.reset(newKey());
    cert_.reset(makeCert("Elvano Test CA", nullptr, key_.get(), key_.get(), {}));
    cert_path_ = (dir_ / "ca.pem").string();
    writeCert(cert_path_, cert_.get());
  }
  // Errors are ignored so that destruction never throws, even if a test already removed files.
  ~TestCa() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  const std::string& cert_path() const { return cert_path_; }
  const std::filesystem::path& dir() const { return dir_; }

  // alt_names in OpenSSL's form: "DNS:localhost", "IP:127.0.0.1".
  Leaf Issue(const std::vector<std::string>& alt_names) {
    // The counter rises before makeCert reads it. So the first leaf is leaf1.pem/leaf1.key with
    // serial 1001, the second is leaf2 with 1002, and names never collide.
    const std::string stem = "leaf" + std::to_string(++issued_);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(newKey(), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(
        makeCert("Elvano Test Server", cert_.get(), key.get(), key_.get(), alt_names), X509_free);
    Leaf leaf{(dir_ / (stem + ".pem")).string(), (dir_ / (stem + ".key")).string()};
    writeCert(leaf.cert_path, cert.get());
    FILE* f = std::fopen(leaf.key_path.c_str(), "wb");
    if (f == nullptr) throw std::runtime_error("open key file");
    // The null cipher and password arguments write the key without encryption, so servers load it
    // with no passphrase.
    const int ok = PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    if (ok != 1) throw std::runtime_error("write key");
    return leaf;
  }

 private:
  // Deleters as types keep the member unique_ptrs from storing a function pointer.
  struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  };
  struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
  };

  // Each call makes a fresh P-256 key; a null result throws instead of reaching signing.
  static EVP_PKEY* newKey() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (key == nullptr) throw std::runtime_error("key generation");
    return key;
  }

  static void addExt(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The extension context needs an issuer certificate. For the self-signed root, the certificate
    // is its own issuer, which is what lets "keyid" on leaves find the root's subject key
    // identifier.
    X509V3_set_ctx(&ctx, issuer != nullptr ? issuer : cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (ext == nullptr) throw std::runtime_error("extension " + value);
    // X509_add_ext keeps its own copy, so the local extension is freed right after.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }

  X509* makeCert(const char* common_name, X509* issuer, EVP_PKEY* subject_key, EVP_PKEY* issuer_key,
                 const std::vector<std::string>& alt_names) {
    X509* cert = X509_new();
    // Version values are zero-based, so 2 marks an X.509 v3 certificate, which extensions require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(1000 + issued_));
    // Valid from an hour ago, to absorb clock skew, until a day ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, subject_key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    // With no issuer, the subject name doubles as the issuer name, making the certificate
    // self-signed.
    X509_set_issuer_name(cert, issuer != nullptr ? X509_get_subject_name(issuer) : name);
    addExt(cert, issuer, NID_subject_key_identifier, "hash");
    if (issuer == nullptr) {
      addExt(cert, issuer, NID_basic_constraints, "critical,CA:TRUE");
      addExt(cert, issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
      addExt(cert, issuer, NID_authority_key_identifier, "keyid");
      addExt(cert, issuer, NID_basic_constraints, "critical,CA:FALSE");
      addExt(cert, issuer, NID_key_usage, "critical,digitalSignature");
      addExt(cert, issuer, NID_ext_key_usage, "serverAuth");
      std::string san;
      for (const auto& alt : alt_names) san += (san.empty() ? "" : ",") + alt;
      if (!san.empty()) addExt(cert, issuer, NID_subject_alt_name, san);
    }
    // X509_sign returns the signature size, or 0 on failure.
    if (X509_sign(cert, issuer_key, EVP_sha256()) == 0) {
      X509_free(cert);
      throw std::runtime_error("sign");
    }
    return cert;
  }

  static void writeCert(const std::string& path, X509* cert) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) throw std::runtime_error("open certificate file");
    // The file is closed before the write result is checked, so a failed write still releases the
    // handle.
    const int ok = PEM_write_X509(f, cert);
    std::fclose(f);
    if (ok != 1) throw std::runtime_error("write certificate");
  }

  std::filesystem::path dir_;
  std::string cert_path_;
  // The root key, which signs the root itself and every leaf.
  std::unique_ptr<EVP_PKEY, KeyFree> key_;
  std::unique_ptr<X509, CertFree> cert_;
  // Leaves issued so far, which drives both the file stems and the serial numbers.
  int issued_ = 0;
};

}  // namespace elvano::testing
