/*
 * Tests the JSON-file machine store through its public methods, each against a state file in a
 * fresh private temporary folder. Several tests build a second Store on the same file and call
 * Load, so they check what reached the disk rather than only the in-memory copy.
 */
#include "store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "credentials.h"
#include "files.h"

namespace elvano::localservice {
namespace {

namespace fs = std::filesystem;

// Compact JSON, because the reload test compares system_info with it byte for byte.
constexpr const char* kInfo = R"({"os":"windows","cpus":4})";

class StoreTest : public testing::Test {
 protected:
  void SetUp() override {
    // The random suffix keeps repeated runs from sharing a folder; EnsurePrivateDir creates it
    // before any Store writes there.
    dir_ = fs::temp_directory_path() / ("store-test-" + RandomHex(6));
    ASSERT_TRUE(EnsurePrivateDir(dir_).ok());
    file_ = dir_ / "state.json";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
  fs::path file_;
};

TEST_F(StoreTest, RegistrationSurvivesAReload) {
  MachineCredentials credentials;
  {
    Store store(file_);
    ASSERT_TRUE(store.Load().ok());
    Result<MachineCredentials> registered = store.Register("alice", "PC-01", kInfo, true);
    ASSERT_TRUE(registered.ok());
    credentials = registered.value();
    ASSERT_TRUE(store.AddPublicKey(credentials.login, "ssh-ed25519 AAAA m\n").ok());
    ASSERT_TRUE(store.SetConfiguration(credentials.login, R"({"period":"D"})").ok());
  }
  // The login is 'm' plus 16 characters and the token is 64 characters; the checks below also
  // refuse a token with one extra character and an unknown login of the same shape.
  EXPECT_EQ(credentials.login.size(), 17u);
  EXPECT_EQ(credentials.login[0], 'm');
  EXPECT_EQ(credentials.token.size(), 64u);

  Store reloaded(file_);
  ASSERT_TRUE(reloaded.Load().ok());
  EXPECT_TRUE(reloaded.Authenticate(credentials.login, credentials.token));
  EXPECT_FALSE(reloaded.Authenticate(credentials.login, credentials.token + "0"));
  EXPECT_FALSE(reloaded.Authenticate("m0000000000000000", credentials.token));
  const std::vector<MachineRecord> machines = reloaded.Machines();
  ASSERT_EQ(machines.size(), 1u);
  EXPECT_EQ(machines[0].account, "alice");
  EXPECT_EQ(machines[0].name, "PC-01");
  // base64url without padding of the bytes "PC-01".
  EXPECT_EQ(machines[0].encoded_name, "UEMtMDE");
  EXPECT_EQ(machines[0].system_info, kInfo);
  EXPECT_TRUE(machines[0].target);
  EXPECT_EQ(machines[0].public_keys, std::vector<std::string>{"ssh-ed25519 AAAA m\n"});
  EXPECT_EQ(machines[0].configuration, R"({"period":"D"})");
}

TEST_F(StoreTest, FileIsPrivateAndHoldsNoToken) {
  Store store(file_);
  // No Load first: Register on a store whose file does not exist yet still succeeds and creates
  // the file.
  Result<MachineCredentials> registered = store.Register("alice", "PC-01", kInfo, false);
  ASSERT_TRUE(registered.ok());
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = ReadWholeFile(file_).value();
  // Only the SHA-256 digest may be written, so the raw token must be absent while the login must
  // be present.
  EXPECT_EQ(text.find(registered.value().token), std::string::npos);
  EXPECT_NE(text.find(registered.value().login), std::string::npos);
}

TEST_F(StoreTest, ReRegisteringANameReplacesTheMachine) {
  Store store(file_);
  MachineCredentials first = store.Register("alice", "PC-01", kInfo, false).value();
  ASSERT_TRUE(store.SetConfiguration(first.login, "{}").ok());
  // The same name under another account is a separate machine, which the count of two below relies
  // on.
  MachineCredentials other_account = store.Register("bob", "PC-01", kInfo, false).value();
  MachineCredentials second = store.Register("alice", "PC-01", kInfo, true).value();

  EXPECT_NE(first.login, second.login);
  EXPECT_FALSE(store.Authenticate(first.login, first.token));
  EXPECT_TRUE(store.Authenticate(second.login, second.token));
  EXPECT_TRUE(store.Authenticate(other_account.login, other_account.token));
  EXPECT_FALSE(store.AddPublicKey(first.login, "k").ok());
  const std::vector<MachineRecord> machines = store.Machines();
  ASSERT_EQ(machines.size(), 2u);
  // Alice's configuration was dropped by the replacement and Bob never uploaded one.
  for (const MachineRecord& m : machines) EXPECT_TRUE(m.configuration.empty());
}

TEST_F(StoreTest, NamesAreBytesNotText) {
  Store store(file_);
  MachineCredentials a = store.Register("alice", "pc", kInfo, false).value();
  MachineCredentials b = store.Register("alice", "PC", kInfo, false).value();
  // A byte that is not valid UTF-8 must survive the file round trip, since names are stored
  // encoded.
  MachineCredentials c = store.Register("alice", std::string("P\xff", 2), kInfo, false).value();
  EXPECT_TRUE(store.Authenticate(a.login, a.token));
  EXPECT_TRUE(store.Authenticate(b.login, b.token));
  Store reloaded(file_);
  ASSERT_TRUE(reloaded.Load().ok());
  EXPECT_TRUE(reloaded.Authenticate(c.login, c.token));
  EXPECT_EQ(reloaded.Machines().back().encoded_name, "UP8");
}

TEST_F(StoreTest, UnreadableStateIsAnError) {
  for (const std::string text : {"", "{", "[]", R"({"version":2,"machines":[]})",
                                 R"({"version":1,"machines":[{"account":"a"}]})"}) {
    ASSERT_TRUE(WriteFileAtomically(file_, text, 0600).ok());
    Store store(file_);
    Status loaded = store.Load();
    ASSERT_FALSE(loaded.ok()) << text;
    EXPECT_EQ(loaded.error(), "STATE_READ_ERROR");
  }
}

TEST_F(StoreTest, AFailedWriteLeavesTheStoreAsItWas) {
  // The parent folder does not exist, so the commit fails and Register must not keep the machine
  // in memory.
  Store store(dir_ / "missing-folder" / "state.json");
  Result<MachineCredentials> registered = store.Register("alice", "PC-01", kInfo, false);
  ASSERT_FALSE(registered.ok());
  EXPECT_EQ(registered.error(), "STATE_WRITE_ERROR");
  EXPECT_TRUE(store.Machines().empty());
}

}  // namespace
}  // namespace elvano::localservice
