/*
 * Tests EnsureTlsMaterial by verifying its output the way a client would, trusting only ca.pem.
 * The tests also check file modes, reuse of the authority on a second call, and regeneration after
 * a key file is corrupted. Each test makes its own private temporary folder first.
 */
#include "tls_material.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <memory>

#include "credentials.h"
#include "files.h"

namespace elvano::localservice {
namespace {

namespace fs = std::filesystem;

// Reads with stdio rather than the library's BIO code, so reading does not depend on the code
// under test.
std::unique_ptr<X509, decltype(&X509_free)> readCertificate(const fs::path& path) {
  std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "r"), std::fclose);
  X509* cert = file ? PEM_read_X509(file.get(), nullptr, nullptr, nullptr) : nullptr;
  return {cert, X509_free};
}

// Verifies the server certificate against the authority alone, as a client
// trusting only ca.pem would, for the given host name or IP address.
int verify(const TlsFiles& files, const char* host, const char* ip) {
  auto ca = readCertificate(files.ca_certificate);
  auto server = readCertificate(files.server_certificate);
  if (!ca || !server) return -1;
  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
  X509_STORE_add_cert(store.get(), ca.get());
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(),
                                                                      X509_STORE_CTX_free);
  X509_STORE_CTX_init(ctx.get(), store.get(), server.get(), nullptr);
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  // The SSL server purpose requires the serverAuth extended key usage. The strict flag rejects
  // certificates that break the X.509 encoding rules.
  X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
  X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_X509_STRICT);
  if (host != nullptr) X509_VERIFY_PARAM_set1_host(param, host, 0);
  if (ip != nullptr) X509_VERIFY_PARAM_set1_ip_asc(param, ip);
  if (X509_verify_cert(ctx.get()) == 1) return X509_V_OK;
  return X509_STORE_CTX_get_error(ctx.get());
}

class TlsMaterialTest : public testing::Test {
 protected:
  void SetUp() override { dir_ = fs::temp_directory_path() / ("tls-test-" + RandomHex(6)); }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST_F(TlsMaterialTest, ServerCertificateIsTrustedForLocalhostOnly) {
  ASSERT_TRUE(EnsurePrivateDir(dir_).ok());
  Result<TlsFiles> files = EnsureTlsMaterial(dir_);
  ASSERT_TRUE(files.ok());
  EXPECT_EQ(verify(files.value(), "localhost", nullptr), X509_V_OK);
  EXPECT_EQ(verify(files.value(), nullptr, "127.0.0.1"), X509_V_OK);
  // A name or address outside the alternative names must fail with the specific mismatch error,
  // not merely some error.
  EXPECT_EQ(verify(files.value(), "example.com", nullptr), X509_V_ERR_HOSTNAME_MISMATCH);
  EXPECT_EQ(verify(files.value(), nullptr, "127.0.0.2"), X509_V_ERR_IP_ADDRESS_MISMATCH);
}

TEST_F(TlsMaterialTest, KeysArePrivate) {
  ASSERT_TRUE(EnsurePrivateDir(dir_).ok());
  Result<TlsFiles> files = EnsureTlsMaterial(dir_);
  ASSERT_TRUE(files.ok());
  for (const fs::path& key : {files.value().ca_key, files.value().server_key}) {
    struct stat st {};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << key;
  }
  struct stat dir_stat {};
  ASSERT_EQ(::stat(dir_.c_str(), &dir_stat), 0);
  // The folder mode comes from EnsurePrivateDir and is checked here together with the keys.
  EXPECT_EQ(dir_stat.st_mode & 0777, 0700u);
}

TEST_F(TlsMaterialTest, ASecondStartKeepsTheAuthority) {
  ASSERT_TRUE(EnsurePrivateDir(dir_).ok());
  ASSERT_TRUE(EnsureTlsMaterial(dir_).ok());
  const std::string ca = ReadWholeFile(TlsFilesIn(dir_).ca_certificate).value();
  ASSERT_TRUE(EnsureTlsMaterial(dir_).ok());
  // Identical ca.pem bytes show the existing authority was reused rather than regenerated.
  EXPECT_EQ(ReadWholeFile(TlsFilesIn(dir_).ca_certificate).value(), ca);
}

TEST_F(TlsMaterialTest, ABrokenSetIsMadeAgain) {
  ASSERT_TRUE(EnsurePrivateDir(dir_).ok());
  ASSERT_TRUE(EnsureTlsMaterial(dir_).ok());
  const TlsFiles files = TlsFilesIn(dir_);
  // Only the server key is corrupted, yet the set must be rebuilt into one that verifies again.
  ASSERT_TRUE(WriteFileAtomically(files.server_key, "not a key", 0600).ok());
  Result<TlsFiles> again = EnsureTlsMaterial(dir_);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(verify(again.value(), "localhost", nullptr), X509_V_OK);
}

}  // namespace
}  // namespace elvano::localservice
