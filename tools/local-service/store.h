// The machines the stand-in service knows, with the public keys it issued and
// the configuration each uploaded, kept in one JSON file (mode 0600, replaced
// atomically on every change). Tokens are kept only as SHA-256 digests.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace elvano::localservice {

struct MachineRecord {
  std::string account;       // the account login the machine belongs to
  std::string encoded_name;  // the machine name, base64url without padding
  std::string name;          // the decoded name, for people reading the file
  std::string login;         // the machine login handed out
  std::string token_sha256;  // hex digest of the machine token
  std::string system_info;   // compact JSON object as registered
  bool target = false;
  std::vector<std::string> public_keys;  // every public key issued, oldest first
  std::string configuration;             // compact JSON form, empty until uploaded
};

struct MachineCredentials {
  std::string login;
  std::string token;
};

class Store {
 public:
  explicit Store(std::filesystem::path file);

  // Reads the file; a missing file is an empty store. "STATE_READ_ERROR" when
  // the file exists but cannot be read or decoded.
  Status Load();

  // Creates or replaces the machine of `account` called `name` (replacing
  // drops its old credentials, keys and configuration) and returns its new
  // credentials. "STATE_WRITE_ERROR" leaves the store as it was.
  Result<MachineCredentials> Register(std::string_view account, std::string_view name,
                                      std::string_view system_info, bool target);

  // True when `login` is a known machine and `token` is its token.
  bool Authenticate(std::string_view login, std::string_view token) const;

  // Records a public key issued to the machine `login`.
  Status AddPublicKey(std::string_view login, std::string_view public_key);

  // Stores the configuration form of the machine `login`.
  Status SetConfiguration(std::string_view login, std::string_view form);

  std::vector<MachineRecord> Machines() const;

 private:
  Status commit(std::vector<MachineRecord> machines);

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  std::vector<MachineRecord> machines_;
};

// The state file's text for these machines, and back.
std::string EncodeState(const std::vector<MachineRecord>& machines);
Result<std::vector<MachineRecord>> DecodeState(std::string_view text);

}  // namespace elvano::localservice
