// No secret is left in freed memory: this test binary replaces the global
// operator new and delete, and while a scan is armed every block handed back
// is searched for marker secrets before it is freed. Each row runs one path
// of the run (the service requests through the transport's redirect loop, the
// file writes, the whole sequence) with markers for the account password, the
// Basic value built from it, the machine token, the Basic value built from
// that, and the private key.
#include <gtest/gtest.h>
#include <malloc.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "driver/sequence.h"
#include "globals/globals.h"
#include "localconfig/localconfig.h"
#include "platform/secret.h"
#include "service/keys.h"
#include "service/register_machine.h"
#include "service/upload.h"
#include "support/console_capture.h"
#include "transport/rules.h"
#include "utils/base64.h"

namespace {

// What the replaced delete looks for. Set before a scan is armed and left
// alone while it is, so that the scan itself allocates nothing.
struct Scan {
  static constexpr std::size_t kMaxMarkers = 8;
  std::atomic<bool> armed{false};
  std::array<std::string_view, kMaxMarkers> markers{};
  std::size_t count = 0;
  std::array<std::atomic<int>, kMaxMarkers> hits{};
};

Scan& scan() {
  static Scan instance;
  return instance;
}

void scanBlock(const void* block, std::size_t size) {
  Scan& s = scan();
  if (!s.armed.load()) return;
  const std::string_view bytes(static_cast<const char*>(block), size);
  for (std::size_t i = 0; i < s.count; ++i) {
    if (bytes.find(s.markers[i]) != std::string_view::npos) ++s.hits[i];
  }
}

}  // namespace

// Blocks come zeroed to their usable size, so that what a scan finds in one
// was written there by its last owner, never left by an earlier one.
void* operator new(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  std::memset(block, 0, malloc_usable_size(block));
  return block;
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* block) noexcept {
  if (block == nullptr) return;
  scanBlock(block, malloc_usable_size(block));
  std::free(block);
}
void operator delete[](void* block) noexcept { ::operator delete(block); }
void operator delete(void* block, std::size_t) noexcept { ::operator delete(block); }
void operator delete[](void* block, std::size_t) noexcept { ::operator delete(block); }

namespace elvano::driver {
namespace {

namespace stdfs = std::filesystem;

constexpr const char* kLogin = "alice";
constexpr const char* kPassword = "Pw-marker-7f3a9c1e-account-password";
constexpr const char* kMachineLogin = "m-77";
constexpr const char* kToken = "Tk-marker-5b2e8d40-machine-token";
// A part of the key without JSON escapes, so it is the same in the answer's
// text and in the decoded key.
constexpr const char* kKeyMarker = "KEY-marker-c0ffee91d2-private-key-bytes";
const std::string kPrivateKey = std::string("-----BEGIN OPENSSH PRIVATE KEY-----\n") + kKeyMarker +
                                "\n-----END OPENSSH PRIVATE KEY-----\n";

const std::string kBasicAccount =
    "Basic " + utils::EncodeBase64(std::string(kLogin) + ":" + kPassword);
const std::string kBasicMachine =
    "Basic " + utils::EncodeBase64(std::string(kMachineLogin) + ":" + kToken);

const std::string kRegistrationAnswer =
    std::string(R"({"iduser":"m-77","idmac":"PC-01","token":")") + kToken + "\"}";
const std::string kKeyAnswer = std::string(R"({"public":"ssh-ed25519 AAAA","private":")") +
                               "-----BEGIN OPENSSH PRIVATE KEY-----\\n" + kKeyMarker +
                               "\\n-----END OPENSSH PRIVATE KEY-----\\n\"}";

enum Marker { Password, BasicAccount, Token, BasicMachine, PrivateKey };
constexpr const char* kMarkerNames[] = {"password", "Basic base64(login:password)", "token",
                                        "Basic base64(machine:token)", "private key"};

// The service behind the transport's own redirect loop: each request is
// first sent away to another path of the same host (a hop of the chain),
// then answered by path. The bodies are handed over in secret buffers, as
// both transport halves do.
transport::HttpsSender ServiceThroughTheTransport() {
  return [](const transport::HttpRequest& request) {
    return transport::detail::FollowRedirects(
        request,
        [](const transport::HttpRequest& hop, const platform::Secret&,
           transport::detail::Clock::time_point) -> transport::detail::SingleOutcome {
          const std::string_view url = hop.url;
          if (url.find("/hop/") == std::string_view::npos) {
            return transport::detail::SingleAnswer{307, {}, "/hop/"};
          }
          transport::detail::SingleAnswer answer{200, {}, {}};
          if (hop.method == "PUT") {
            answer.status = 201;
            answer.body = kRegistrationAnswer;
          } else if (hop.method == "POST") {
            answer.body = kKeyAnswer;
          }
          return answer;
        });
  };
}

Result<sysinfo::SystemInfo> smallMachine() {
  sysinfo::SystemInfo info;
  info.Architecture = "x86_64";
  info.Cpus = 2;
  info.Hostname = "pc-01";
  info.Os = "linux";
  return info;
}

service::Credentials machine() { return {kMachineLogin, platform::Secret(kToken)}; }

registration::Registration runRequest() {
  registration::Registration request;
  request.Iduser = kLogin;
  request.Password = platform::Secret(kPassword);
  request.Idmac = "PC-01";
  return request;
}

struct Row {
  const char* path;
  std::vector<Marker> markers;
  // Runs the path; everything it made, results included, is dropped before it
  // returns. The arguments are made before the scan starts.
  std::function<void()> run;
};

TEST(WipedMemory, NoFreedBlockHoldsASecretAfterItsUse) {
  const std::string data_dir = globals::GetDataDir();
  if (data_dir.rfind(stdfs::temp_directory_path().string(), 0) != 0) {
    GTEST_SKIP() << "the data directory is not a test folder: " << data_dir;
  }
  const std::string config_file =
      std::string(ELVANO_SOURCE_DIR) + "/tests/fixtures/config/valid_two_jobs.json";
  const transport::HttpsSender send = ServiceThroughTheTransport();

  const Row rows[] = {
      {"registration",
       {Password, BasicAccount, Token},
       [&] {
         registration::Registration request = runRequest();
         Result<service::Credentials> registered = service::RegisterMachine(
             {kLogin, std::move(request.Password)}, request, send, smallMachine);
         ASSERT_TRUE(registered) << registered.detail();
         EXPECT_EQ(registered.value().secret, kToken);
       }},
      {"key request",
       {Token, BasicMachine, PrivateKey},
       [&] {
         Result<service::KeyPair> keys = service::GenerateKeys(machine(), send);
         ASSERT_TRUE(keys) << keys.detail();
         EXPECT_EQ(keys.value().private_key, kPrivateKey);
       }},
      {"configuration upload",
       {Token, BasicMachine},
       [&] { EXPECT_TRUE(service::SendConfigForm("{\"jobs\":[]}", machine(), send)); }},
      {"credentials file",
       {Token},
       [&] {
         ASSERT_TRUE(localconfig::CreateDataDirectories(data_dir));
         EXPECT_TRUE(localconfig::WriteMachineCreds(kMachineLogin, kToken));
       }},
      {"key files",
       {PrivateKey},
       [&] {
         ASSERT_TRUE(localconfig::CreateDataDirectories(data_dir));
         EXPECT_TRUE(localconfig::WriteSSHKeys("ssh-ed25519 AAAA", kPrivateKey));
       }},
      {"whole run",
       {Password, BasicAccount, Token, BasicMachine, PrivateKey},
       [&] {
         RunContext run;
         run.language = "en";
         run.mode = Mode::Json;
         run.yes = true;
         run.config_path = config_file;
         run.request = runRequest();
         SequenceHooks hooks;
         hooks.send = send;
         hooks.system_info = smallMachine;
         ExitStatus status = ExitStatus::Fatal;
         testing::CaptureOutput([&] { status = RunSequence(run, hooks); });
         EXPECT_EQ(status, ExitStatus::Success);
       }},
  };

  const std::string needles[] = {kPassword, kBasicAccount, kToken, kBasicMachine, kKeyMarker};
  for (const Row& row : rows) {
    for (const Marker marker : row.markers) {
      SCOPED_TRACE(std::string(row.path) + ", " + kMarkerNames[marker]);
      Scan& s = scan();
      s.markers[0] = needles[marker];
      s.count = 1;
      s.hits[0] = 0;
      s.armed = true;
      row.run();
      s.armed = false;
      EXPECT_EQ(s.hits[0].load(), 0) << "freed blocks held it";
    }
  }
}

}  // namespace
}  // namespace elvano::driver
