/*
 * Keeps the registered machines in memory and in one JSON state file, which Load reads and every
 * change rewrites whole. Each mutating method copies machines_ under mutex_ and edits the copy.
 * commit writes the copy with WriteFileAtomically before swapping it in, so a failed write leaves
 * machines_ as it was. EncodeState and DecodeState define the file format: a versioned object
 * whose machines each hold an account, base64url name, login, token digest, system info, target
 * flag, public keys and an optional configuration. Until Load runs, machines_ is empty, and a
 * later Load replaces whatever was registered meanwhile.
 */
#include "store.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <utility>

#include "base64.h"
#include "credentials.h"
#include "files.h"
#include "json/writer.h"

namespace elvano::localservice {
namespace {

constexpr int kStateVersion = 1;

// Reserialises a parsed value without whitespace, so systemInfo and configuration are held as
// compact JSON text.
std::string compact(const rapidjson::Value& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  value.Accept(writer);
  return {buffer.GetString(), buffer.GetSize()};
}

std::optional<std::string> stringMember(const rapidjson::Value& object, const char* name) {
  const auto it = object.FindMember(name);
  if (it == object.MemberEnd() || !it->value.IsString()) return std::nullopt;
  return std::string(it->value.GetString(), it->value.GetStringLength());
}

// Requires the account, encodedName, login and tokenSha256 strings and an object systemInfo. name
// defaults to empty, and target is false unless it is a true boolean. publicKeys may be absent,
// but when present it must be an array of strings. A configuration that is not an object, such as
// null, becomes empty.
std::optional<MachineRecord> decodeMachine(const rapidjson::Value& value) {
  if (!value.IsObject()) return std::nullopt;
  MachineRecord m;
  auto account = stringMember(value, "account");
  auto encoded = stringMember(value, "encodedName");
  auto login = stringMember(value, "login");
  auto token = stringMember(value, "tokenSha256");
  if (!account || !encoded || !login || !token) return std::nullopt;
  m.account = std::move(*account);
  m.encoded_name = std::move(*encoded);
  m.login = std::move(*login);
  m.token_sha256 = std::move(*token);
  m.name = stringMember(value, "name").value_or("");
  const auto target = value.FindMember("target");
  m.target = target != value.MemberEnd() && target->value.IsBool() && target->value.GetBool();
  const auto info = value.FindMember("systemInfo");
  if (info == value.MemberEnd() || !info->value.IsObject()) return std::nullopt;
  m.system_info = compact(info->value);
  const auto keys = value.FindMember("publicKeys");
  if (keys != value.MemberEnd()) {
    if (!keys->value.IsArray()) return std::nullopt;
    for (const auto& key : keys->value.GetArray()) {
      if (!key.IsString()) return std::nullopt;
      m.public_keys.emplace_back(key.GetString(), key.GetStringLength());
    }
  }
  const auto form = value.FindMember("configuration");
  if (form != value.MemberEnd() && form->value.IsObject()) m.configuration = compact(form->value);
  return m;
}

}  // namespace

// Inserts systemInfo and configuration raw, so they must already be valid JSON text. An empty
// configuration is written as null, which decodeMachine reads back as empty.
std::string EncodeState(const std::vector<MachineRecord>& machines) {
  json::ArrayWriter list;
  for (const MachineRecord& m : machines) {
    json::ArrayWriter keys;
    for (const std::string& key : m.public_keys) keys.String(key);
    list.Raw(json::ObjectWriter()
                 .String("account", m.account)
                 .String("encodedName", m.encoded_name)
                 .String("name", m.name)
                 .String("login", m.login)
                 .String("tokenSha256", m.token_sha256)
                 .Raw("systemInfo", m.system_info)
                 .Bool("target", m.target)
                 .Raw("publicKeys", keys.Finish())
                 .Raw("configuration", m.configuration.empty() ? "null" : m.configuration)
                 .Finish());
  }
  return json::ObjectWriter()
             .Int("version", kStateVersion)
             .Raw("machines", list.Finish())
             .Finish() +
         "\n";
}

Result<std::vector<MachineRecord>> DecodeState(std::string_view text) {
  rapidjson::Document document;
  // Validating the encoding makes invalid UTF-8 a parse error rather than loaded text.
  document.Parse<rapidjson::kParseValidateEncodingFlag>(text.data(), text.size());
  if (document.HasParseError() || !document.IsObject()) return Fail("STATE_READ_ERROR");
  // Const iterators on both sides: RapidJSON 1.1's comparison of a mutable
  // iterator with a const one is ambiguous in C++20.
  const rapidjson::Value& root = document;
  const auto version = root.FindMember("version");
  const auto list = root.FindMember("machines");
  // Refuses any other version or a missing machines array. A single bad machine record also fails
  // the whole file, all with the same STATE_READ_ERROR.
  if (version == root.MemberEnd() || !version->value.IsInt() ||
      version->value.GetInt() != kStateVersion || list == root.MemberEnd() ||
      !list->value.IsArray()) {
    return Fail("STATE_READ_ERROR");
  }
  std::vector<MachineRecord> machines;
  for (const auto& value : list->value.GetArray()) {
    std::optional<MachineRecord> machine = decodeMachine(value);
    if (!machine) return Fail("STATE_READ_ERROR");
    machines.push_back(std::move(*machine));
  }
  return machines;
}

Store::Store(std::filesystem::path file) : file_(std::move(file)) {}

// Treats a missing file as an empty store, while an error from the existence check is a read
// error. Reading and decoding happen before the lock is taken; the lock guards only the swap.
Status Store::Load() {
  std::error_code ec;
  if (!std::filesystem::exists(file_, ec)) {
    if (ec) return Fail("STATE_READ_ERROR");
    return {};
  }
  std::optional<std::string> text = ReadWholeFile(file_);
  if (!text) return Fail("STATE_READ_ERROR");
  Result<std::vector<MachineRecord>> machines = DecodeState(*text);
  if (!machines) return Fail(machines.error());
  std::lock_guard lock(mutex_);
  machines_ = std::move(machines).value();
  return {};
}

// Callers must already hold mutex_. The new list becomes current only after the file write
// succeeds.
Status Store::commit(std::vector<MachineRecord> machines) {
  if (!WriteFileAtomically(file_, EncodeState(machines), 0600)) return Fail("STATE_WRITE_ERROR");
  machines_ = std::move(machines);
  return {};
}

Result<MachineCredentials> Store::Register(std::string_view account, std::string_view name,
                                           std::string_view system_info, bool target) {
  // Draws a fresh login and token for every registration, so re-registering a name issues new
  // credentials and the replaced record's login stops authenticating.
  MachineCredentials credentials{"m" + RandomHex(8), RandomHex(32)};
  MachineRecord record;
  record.account = account;
  record.encoded_name = EncodeBase64Url(name);
  record.name = name;
  record.login = credentials.login;
  record.token_sha256 = Sha256Hex(credentials.token);
  record.system_info = system_info;
  record.target = target;

  std::lock_guard lock(mutex_);
  std::vector<MachineRecord> next = machines_;
  // Drops any earlier record with the same account and encoded name, so re-registering replaces
  // rather than adds, and the new record goes last.
  std::erase_if(next, [&](const MachineRecord& m) {
    return m.account == record.account && m.encoded_name == record.encoded_name;
  });
  next.push_back(std::move(record));
  if (Status saved = commit(std::move(next)); !saved) return Fail(saved.error());
  return credentials;
}

// Hashes the token before taking the lock. The first record with that login decides, and an
// unknown login gives false.
bool Store::Authenticate(std::string_view login, std::string_view token) const {
  const std::string digest = Sha256Hex(token);
  std::lock_guard lock(mutex_);
  const auto it = std::find_if(machines_.begin(), machines_.end(),
                               [&](const MachineRecord& m) { return m.login == login; });
  return it != machines_.end() && SecretEquals(digest, it->token_sha256);
}

// Adds the key to the first record with this login and commits, so keys accumulate. With no such
// record it fails with UNKNOWN_MACHINE and nothing is written.
Status Store::AddPublicKey(std::string_view login, std::string_view public_key) {
  std::lock_guard lock(mutex_);
  std::vector<MachineRecord> next = machines_;
  for (MachineRecord& m : next) {
    if (m.login == login) {
      m.public_keys.emplace_back(public_key);
      return commit(std::move(next));
    }
  }
  return Fail("UNKNOWN_MACHINE");
}

// Replaces any earlier configuration of that machine; with no record for the login it fails with
// UNKNOWN_MACHINE and nothing is written.
Status Store::SetConfiguration(std::string_view login, std::string_view form) {
  std::lock_guard lock(mutex_);
  std::vector<MachineRecord> next = machines_;
  for (MachineRecord& m : next) {
    if (m.login == login) {
      m.configuration = form;
      return commit(std::move(next));
    }
  }
  return Fail("UNKNOWN_MACHINE");
}

// Returns a copy taken under the lock, so callers can read it while other requests change the
// store.
std::vector<MachineRecord> Store::Machines() const {
  std::lock_guard lock(mutex_);
  return machines_;
}

}  // namespace elvano::localservice
