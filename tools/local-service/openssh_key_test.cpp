#include "openssh_key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base64.h"
#include "credentials.h"

namespace elvano::localservice {
namespace {

namespace fs = std::filesystem;

// Runs a shell command line, returning its exit status and standard output.
std::pair<int, std::string> run(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, output};
  char buffer[512];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  return {::pclose(pipe), output};
}

void writeFile(const fs::path& path, const std::string& text, mode_t mode) {
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), mode);
}

class OpenSshKeyTest : public testing::Test {
 protected:
  void SetUp() override {
    if (run("command -v ssh-keygen >/dev/null 2>&1").first != 0) {
      GTEST_SKIP() << "ssh-keygen is not installed";
    }
    dir_ = fs::temp_directory_path() / ("openssh-key-test-" + RandomHex(6));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // ssh-keygen's own reading of the private key file.
  std::string publicFromPrivate(const SshKeyPair& pair) {
    const fs::path key = dir_ / "key";
    writeFile(key, pair.private_key, 0600);
    auto [status, output] = run("ssh-keygen -y -f '" + key.string() + "' 2>&1");
    EXPECT_EQ(status, 0) << output;
    return output;
  }

  // Signs with the private key file and verifies with the issued public key:
  // holds only when the secret half really belongs to the public half.
  void expectSignatureVerifies(const SshKeyPair& pair) {
    const fs::path key = dir_ / "key";
    const fs::path data = dir_ / "data";
    const fs::path signers = dir_ / "allowed";
    writeFile(key, pair.private_key, 0600);
    writeFile(data, "signed by the issued key\n", 0600);
    writeFile(signers, "tester " + pair.public_key, 0600);
    auto [signed_status, sign_output] =
        run("ssh-keygen -Y sign -q -f '" + key.string() + "' -n test '" + data.string() + "' 2>&1");
    ASSERT_EQ(signed_status, 0) << sign_output;
    auto [verify_status, verify_output] =
        run("ssh-keygen -Y verify -f '" + signers.string() + "' -I tester -n test -s '" +
            data.string() + ".sig' < '" + data.string() + "' 2>&1");
    EXPECT_EQ(verify_status, 0) << verify_output;
  }

  fs::path dir_;
};

// The comment lengths cover every amount of padding (1 to 8 bytes).
TEST_F(OpenSshKeyTest, SshKeygenReadsBackTheIssuedPublicKey) {
  for (const std::string comment :
       {"", "m", "m0", "m01", "m012", "m0123", "m01234", "m012345", "m1aaae27b98f52a88"}) {
    const SshKeyPair pair = GenerateEd25519KeyPair(comment);
    const std::string expected_prefix = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI";
    ASSERT_EQ(pair.public_key.rfind(expected_prefix, 0), 0u) << pair.public_key;
    ASSERT_EQ(pair.public_key.back(), '\n');
    EXPECT_EQ(publicFromPrivate(pair), pair.public_key) << "comment '" << comment << "'";
  }
}

TEST_F(OpenSshKeyTest, PrivateHalfSignsForThePublicHalf) {
  expectSignatureVerifies(GenerateEd25519KeyPair("m0123456789abcdef"));
}

TEST_F(OpenSshKeyTest, FixedKeyMatchesTheRfc8032Vector) {
  // RFC 8032, section 7.1, test 1.
  const Ed25519Seed seed = {0x9d, 0x61, 0xb1, 0x9d, 0xef, 0xfd, 0x5a, 0x60, 0xba, 0x84, 0x4a,
                            0xf4, 0x92, 0xec, 0x2c, 0xc4, 0x44, 0x49, 0xc5, 0x69, 0x7b, 0x32,
                            0x69, 0x19, 0x70, 0x3b, 0xac, 0x03, 0x1c, 0xae, 0x7f, 0x60};
  const Ed25519Public pub = {0xd7, 0x5a, 0x98, 0x01, 0x82, 0xb1, 0x0a, 0xb7, 0xd5, 0x4b, 0xfe,
                             0xd3, 0xc9, 0x64, 0x07, 0x3a, 0x0e, 0xe1, 0x72, 0xf3, 0xda, 0xa6,
                             0x23, 0x25, 0xaf, 0x02, 0x1a, 0x68, 0xf7, 0x07, 0x51, 0x1a};
  const SshKeyPair pair = FormatEd25519KeyPair(seed, pub, "vector", 0x01020304);
  EXPECT_EQ(publicFromPrivate(pair), pair.public_key);
  expectSignatureVerifies(pair);
}

TEST(OpenSshKeyFormatTest, ArmourAndLineWidth) {
  const SshKeyPair pair = GenerateEd25519KeyPair("a comment long enough to need a third line");
  std::istringstream lines(pair.private_key);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "-----BEGIN OPENSSH PRIVATE KEY-----");
  std::string body;
  std::vector<std::size_t> widths;
  while (std::getline(lines, line) && line.rfind("-----", 0) != 0) {
    widths.push_back(line.size());
    body += line;
  }
  EXPECT_EQ(line, "-----END OPENSSH PRIVATE KEY-----");
  EXPECT_EQ(pair.private_key.back(), '\n');
  ASSERT_GE(widths.size(), 3u);
  for (std::size_t i = 0; i + 1 < widths.size(); ++i) EXPECT_EQ(widths[i], 70u);
  EXPECT_LE(widths.back(), 70u);

  // Unencrypted: cipher and KDF "none"; the private section is padded to 8.
  std::optional<std::string> blob = DecodeBase64(body);
  ASSERT_TRUE(blob);
  EXPECT_EQ(blob->substr(0, 15), std::string("openssh-key-v1\0", 15));
  EXPECT_EQ(blob->substr(15, 8), std::string("\0\0\0\4none", 8));
  EXPECT_EQ(blob->substr(23, 8), std::string("\0\0\0\4none", 8));
}

}  // namespace
}  // namespace elvano::localservice
