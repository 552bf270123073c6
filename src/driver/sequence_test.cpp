#include "driver/sequence.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "globals/globals.h"
#include "input/input.h"
#include "localconfig/localconfig.h"
#include "support/console_capture.h"
#include "support/fake_sender.h"
#include "support/files.h"

namespace elvano::driver {
namespace {

namespace stdfs = std::filesystem;
using testing::CaptureOutput;
using testing::ReadBytes;
using testing::WriteBytes;

// The data directory is fixed once per process, so every test shares one
// program-data folder, made before the first test and emptied by each.
class ProgramDataEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string pattern = (stdfs::temp_directory_path() / "elvano-sequence-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    ::setenv("PROGRAMDATA", root_.c_str(), 1);
    globals::InitDataDir();
  }
  void TearDown() override {
    std::error_code ignored;
    stdfs::remove_all(root_, ignored);
  }
  static stdfs::path root_;
};
stdfs::path ProgramDataEnvironment::root_;
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new ProgramDataEnvironment);

// Empties the program-data folder and checks that the run's data directory lies in it.
stdfs::path FreshProgramData() {
  const stdfs::path root = ProgramDataEnvironment::root_;
  for (const auto& entry : stdfs::directory_iterator(root)) stdfs::remove_all(entry.path());
  EXPECT_EQ(globals::GetDataDir(), (root / "Elvanosafe").string())
      << "the data directory was fixed before";
  return root;
}

// Everything under the program-data folder, without following links: a folder
// as "path/", a link as "path@" with its target, a file with its bytes.
std::map<std::string, std::string> FilesUnder(const stdfs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : stdfs::recursive_directory_iterator(root)) {
    const std::string relative = entry.path().lexically_relative(root).generic_string();
    if (entry.is_symlink()) {
      files[relative + "@"] = stdfs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      files[relative + "/"] = "";
    } else {
      files[relative] = ReadBytes(entry.path());
    }
  }
  return files;
}

// The step names of the JSON records, in the order printed.
std::vector<std::string> StepsOf(const std::string& json_lines) {
  static const std::regex kDuring(R"re(^\{"during":"([a-z_]+)")re");
  std::vector<std::string> steps;
  std::size_t start = 0;
  while (start < json_lines.size()) {
    std::size_t end = json_lines.find('\n', start);
    if (end == std::string::npos) end = json_lines.size();
    const std::string line = json_lines.substr(start, end - start);
    std::smatch match;
    steps.push_back(std::regex_search(line, match, kDuring) ? match[1].str() : "?" + line);
    start = end + 1;
  }
  return steps;
}

transport::HttpResponse Answer(int status, std::string body = "") {
  return transport::HttpResponse{status, platform::Secret(std::move(body))};
}

const std::string kOldCredentials = R"({"login":"m-old","token":"old"})";
const std::string kNewCredentials = R"({"login":"m-77","token":"tok"})";
const std::string kPublicKey = "ssh-ed25519 AAAA";
const std::string kPrivateKey = "-----BEGIN-----";
const transport::HttpOutcome kMachineCredentials =
    Answer(201, R"({"iduser":"m-77","idmac":"PC-01","token":"tok"})");
const transport::HttpOutcome kKeys =
    Answer(200, R"({"public":"ssh-ed25519 AAAA","private":"-----BEGIN-----"})");
const transport::HttpOutcome kAccepted = Answer(200);

// The service, one scripted answer per endpoint, and the order in which the
// run reached it and the system-information source.
struct FakeService {
  testing::FakeSender registration;
  testing::FakeSender key;
  testing::FakeSender configuration;
  std::vector<std::string> calls;

  transport::HttpsSender Sender() {
    return [this](const transport::HttpRequest& request) -> transport::HttpOutcome {
      const auto ends_with = [&](const std::string& tail) {
        return request.url.size() >= tail.size() &&
               request.url.compare(request.url.size() - tail.size(), tail.size(), tail) == 0;
      };
      if (request.url.find("/machines/") != std::string::npos) {
        calls.push_back(request.method + " machines");
        return registration.sender()(request);
      }
      if (ends_with("/key")) {
        calls.push_back(request.method + " key");
        return key.sender()(request);
      }
      if (ends_with("/configuration")) {
        calls.push_back(request.method + " configuration");
        return configuration.sender()(request);
      }
      calls.push_back(request.method + " " + request.url);
      return transport::TransportFailure{};
    };
  }

  service::SystemInfoProvider SystemInfo() {
    return [this]() -> Result<sysinfo::SystemInfo> {
      calls.push_back("system_info");
      sysinfo::SystemInfo info;
      info.Architecture = "x86_64";
      info.Cpus = 2;
      info.Hostname = "pc-01";
      info.Os = "linux";
      return info;
    };
  }
};

// Scripted console answers: lines in order, then a failed read; the hidden
// entry gives `password`, or fails when there is none.
input::Readers Console(std::vector<std::string> lines, std::optional<std::string> password) {
  auto next = std::make_shared<std::size_t>(0);
  return {[lines, next]() -> std::optional<std::string> {
            if (*next >= lines.size()) return std::nullopt;
            return lines[(*next)++];
          },
          [password](const std::function<void()>& ask) -> std::optional<platform::Secret> {
            ask();
            if (!password) return std::nullopt;
            return platform::Secret(std::string(*password));
          }};
}

// The program-data folder before the run.
enum class Before {
  Nothing,
  Configured,          // a finished earlier registration: config/auth.conf
  DataDirIsLink,       // Elvanosafe is a link to another folder
  CredentialsBlocked,  // a configuration whose auth.conf is a folder with an entry
  KeysBlocked,         // ssh/sshkey is a folder with an entry
};

void Prepare(const stdfs::path& root, Before before) {
  const stdfs::path data = root / "Elvanosafe";
  switch (before) {
    case Before::Nothing:
      break;
    case Before::Configured:
      stdfs::create_directories(data / "config");
      WriteBytes(data / "config" / "auth.conf", kOldCredentials);
      break;
    case Before::DataDirIsLink:
      stdfs::create_directories(root / "elsewhere");
      stdfs::create_directory_symlink(root / "elsewhere", data);
      break;
    case Before::CredentialsBlocked:
      stdfs::create_directories(data / "config" / "auth.conf");
      WriteBytes(data / "config" / "auth.conf" / "kept", "x");
      break;
    case Before::KeysBlocked:
      stdfs::create_directories(data / "ssh" / "sshkey");
      WriteBytes(data / "ssh" / "sshkey" / "kept", "x");
      break;
  }
}

using Files = std::map<std::string, std::string>;

// The file a run that held the data directory leaves in it.
const std::string kLockFile = std::string("Elvanosafe/") + localconfig::kLockFileName;

const Files kNoFiles = {};
const Files kOnlyOldConfiguration = {{"Elvanosafe/", ""},
                                     {"Elvanosafe/config/", ""},
                                     {"Elvanosafe/config/auth.conf", kOldCredentials}};
Files WithLockFile(Files files) {
  files[kLockFile] = "";
  return files;
}
const Files kRegisteredFiles = {{"Elvanosafe/", ""},
                                {"Elvanosafe/config/", ""},
                                {"Elvanosafe/config/auth.conf", kNewCredentials},
                                {"Elvanosafe/ssh/", ""},
                                {"Elvanosafe/ssh/sshkey", kPrivateKey},
                                {"Elvanosafe/ssh/sshkey.pub", kPublicKey},
                                {kLockFile, ""}};
const Files kFoldersOnly = {
    {"Elvanosafe/", ""}, {"Elvanosafe/config/", ""}, {"Elvanosafe/ssh/", ""}, {kLockFile, ""}};

const std::vector<std::string> kEverySend = {"system_info", "PUT machines", "POST key"};
const std::vector<std::string> kEverySendAndUpload = {"system_info", "PUT machines", "POST key",
                                                      "PATCH configuration"};
const std::vector<std::string> kRegisteredSteps = {"machine_registration", "machine_registration",
                                                   "ssh_keys_sync", "ssh_keys_sync"};

std::vector<std::string> Concat(std::vector<std::string> first,
                                const std::vector<std::string>& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

// One run of the sequence. A JSON row checks the step of every record, in
// order, and that nothing reaches standard error; an interactive row (human
// output) checks standard error byte for byte.
struct Row {
  const char* name;
  Mode mode;
  bool yes;
  bool with_config;
  Before before;
  input::Readers console;
  transport::HttpOutcome registration_answer;
  transport::HttpOutcome key_answer;
  transport::HttpOutcome configuration_answer;
  ExitStatus status;
  std::vector<std::string> calls;
  std::vector<std::string> steps;  // JSON rows
  std::string err;                 // interactive rows
  Files files;
};

const std::string kConfigFile =
    std::string(ELVANO_SOURCE_DIR) + "/tests/fixtures/config/valid_two_jobs.json";
const input::Readers kNoConsole = Console({}, std::nullopt);

TEST(RunSequence, EachOutcomeEndsTheRunAtItsStepWithTheFilesOfThatStep) {
  const Row rows[] = {
      {"success", Mode::Json, false, false, Before::Nothing, kNoConsole, kMachineCredentials, kKeys,
       kAccepted, ExitStatus::Success, kEverySend, Concat(kRegisteredSteps, {"ending"}), "",
       kRegisteredFiles},
      {"success with the configuration uploaded through the same sender", Mode::Json, false, true,
       Before::Nothing, kNoConsole, kMachineCredentials, kKeys, kAccepted, ExitStatus::Success,
       kEverySendAndUpload,
       Concat(Concat({"config_load", "config_load"}, kRegisteredSteps),
              {"apply_config", "apply_config", "ending"}),
       "", kRegisteredFiles},
      {"replacement agreed with --yes", Mode::Json, true, false, Before::Configured, kNoConsole,
       kMachineCredentials, kKeys, kAccepted, ExitStatus::Success, kEverySend,
       Concat(Concat({"check_existing_config"}, kRegisteredSteps), {"ending"}), "",
       kRegisteredFiles},
      {"replacement declined at the console",
       Mode::Interactive,
       false,
       false,
       Before::Configured,
       Console({"n"}, std::nullopt),
       kMachineCredentials,
       kKeys,
       kAccepted,
       ExitStatus::Success,
       {},
       {},
       "",
       kOnlyOldConfiguration},
      {"configuration upload fails after the registration", Mode::Json, false, true,
       Before::Nothing, kNoConsole, kMachineCredentials, kKeys, Answer(500),
       ExitStatus::ConfigUploadFailed, kEverySendAndUpload,
       Concat(Concat({"config_load", "config_load"}, kRegisteredSteps),
              {"apply_config", "apply_config", "apply_config"}),
       "", kRegisteredFiles},
      {"configuration upload refused", Mode::Json, false, true, Before::Nothing, kNoConsole,
       kMachineCredentials, kKeys, Answer(401), ExitStatus::CredentialsRefused, kEverySendAndUpload,
       Concat(Concat({"config_load", "config_load"}, kRegisteredSteps),
              {"apply_config", "apply_config"}),
       "", kRegisteredFiles},
      {"a configuration exists and --yes was not given",
       Mode::Json,
       false,
       false,
       Before::Configured,
       kNoConsole,
       kMachineCredentials,
       kKeys,
       kAccepted,
       ExitStatus::ConfigExists,
       {},
       {"check_existing_config"},
       "",
       WithLockFile(kOnlyOldConfiguration)},
      {"console input unreadable",
       Mode::Interactive,
       false,
       false,
       Before::Nothing,
       kNoConsole,
       kMachineCredentials,
       kKeys,
       kAccepted,
       ExitStatus::ConsoleInputUnreadable,
       {},
       {},
       "An error occurred while reading your input\n",
       kNoFiles},
      {"invalid password typed at the console",
       Mode::Interactive,
       false,
       false,
       Before::Nothing,
       Console({"alice", "PC-01"}, ""),
       kMachineCredentials,
       kKeys,
       kAccepted,
       ExitStatus::PasswordInvalid,
       {},
       {},
       "Invalid Elvano password\n",
       kNoFiles},
      {"credentials refused at the registration",
       Mode::Json,
       false,
       false,
       Before::Nothing,
       kNoConsole,
       Answer(401),
       kKeys,
       kAccepted,
       ExitStatus::CredentialsRefused,
       {"system_info", "PUT machines"},
       {"machine_registration", "machine_registration"},
       "",
       kFoldersOnly},
      {"registration fails",
       Mode::Json,
       false,
       false,
       Before::Nothing,
       kNoConsole,
       Answer(500),
       kKeys,
       kAccepted,
       ExitStatus::RegistrationFailed,
       {"system_info", "PUT machines"},
       {"machine_registration", "machine_registration"},
       "",
       kFoldersOnly},
      {"key pair request fails",
       Mode::Json,
       false,
       false,
       Before::Nothing,
       kNoConsole,
       kMachineCredentials,
       Answer(500),
       kAccepted,
       ExitStatus::KeyPairFailed,
       kEverySend,
       kRegisteredSteps,
       "",
       {{"Elvanosafe/", ""},
        {"Elvanosafe/config/", ""},
        {"Elvanosafe/config/auth.conf", kNewCredentials},
        {"Elvanosafe/ssh/", ""},
        {kLockFile, ""}}},
      {"data directory is a link",
       Mode::Json,
       false,
       false,
       Before::DataDirIsLink,
       kNoConsole,
       kMachineCredentials,
       kKeys,
       kAccepted,
       ExitStatus::DataFolderUnusable,
       {},
       {"data_dir_setup"},
       "",
       Files{{"Elvanosafe@", (ProgramDataEnvironment::root_ / "elsewhere").string()},
             {"elsewhere/", ""}}},
      {"credentials file cannot be written",
       Mode::Json,
       true,
       false,
       Before::CredentialsBlocked,
       kNoConsole,
       kMachineCredentials,
       kKeys,
       kAccepted,
       ExitStatus::CredentialsFileUnwritable,
       {"system_info", "PUT machines"},
       {"check_existing_config", "machine_registration", "machine_registration",
        "write_machine_creds"},
       "",
       {{"Elvanosafe/", ""},
        {"Elvanosafe/config/", ""},
        {"Elvanosafe/config/auth.conf/", ""},
        {"Elvanosafe/config/auth.conf/kept", "x"},
        {"Elvanosafe/ssh/", ""},
        {kLockFile, ""}}},
      {"key files cannot be written",
       Mode::Json,
       false,
       false,
       Before::KeysBlocked,
       kNoConsole,
       kMachineCredentials,
       kKeys,
       kAccepted,
       ExitStatus::KeyFilesUnwritable,
       kEverySend,
       Concat(kRegisteredSteps, {"write_ssh_keys"}),
       "",
       {{"Elvanosafe/", ""},
        {"Elvanosafe/config/", ""},
        {"Elvanosafe/config/auth.conf", kNewCredentials},
        {"Elvanosafe/ssh/", ""},
        {"Elvanosafe/ssh/sshkey/", ""},
        {"Elvanosafe/ssh/sshkey/kept", "x"},
        {kLockFile, ""}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const stdfs::path root = FreshProgramData();
    Prepare(root, row.before);

    RunContext run;
    run.language = "en";
    run.mode = row.mode;
    run.yes = row.yes;
    if (row.with_config) run.config_path = kConfigFile;
    if (row.mode != Mode::Interactive) {
      run.request.Iduser = "alice";
      run.request.Password = platform::Secret("s3cret-Pa55 w0rd");
      run.request.Idmac = "PC-01";
    }
    FakeService service{testing::FakeSender(row.registration_answer),
                        testing::FakeSender(row.key_answer),
                        testing::FakeSender(row.configuration_answer),
                        {}};
    SequenceHooks hooks;
    hooks.send = service.Sender();
    hooks.system_info = service.SystemInfo();
    hooks.data_dir_lock_wait = std::chrono::milliseconds(0);

    ExitStatus status = ExitStatus::Fatal;
    input::ScopedReadersForTesting console(row.console);
    const auto [out, err] = CaptureOutput([&] { status = RunSequence(run, hooks); });

    EXPECT_EQ(status, row.status) << out << err;
    EXPECT_EQ(service.calls, row.calls);
    if (run.json()) {
      EXPECT_EQ(StepsOf(out), row.steps) << out;
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(err, row.err);
    }
    EXPECT_EQ(FilesUnder(root), row.files);
    // The upload goes with the machine's own credentials, never the account's.
    for (const transport::HttpRequest& upload : service.configuration.requests()) {
      EXPECT_EQ(upload.user + ":" + std::string(upload.password.view()), "m-77:tok");
    }
    // The account password's one use is the registration: past it, the run
    // holds none, whatever the answer.
    if (!service.registration.requests().empty()) {
      EXPECT_TRUE(run.request.Password.empty());
    }
  }
}

// A run that may not give the data folders to SYSTEM and the Administrators
// group (a Windows console that was not elevated) says so in its language
// before it asks, touches or sends anything; a configuration file is read
// first, as always.
TEST(RunSequence, WithoutAdministratorRightsTheRunSaysSoBeforeAnythingHappens) {
  struct Case {
    const char* name;
    Mode mode;
    std::string language;
    bool with_config;
    Before before;
    std::string out;
    std::string err;
    Files files;
  };
  const Case cases[] = {
      {"scripted", Mode::Scripted, "en", false, Before::Nothing, "",
       "This program needs to be run as administrator\n", kNoFiles},
      {"scripted in French over an earlier configuration", Mode::Scripted, "fr", false,
       Before::Configured, "", "Ce programme doit être exécuté en tant qu'administrateur\n",
       kOnlyOldConfiguration},
      {"JSON after the configuration file is read", Mode::Json, "en", true, Before::Nothing,
       R"({"during":"config_load","message":"loading_conf_file","type":"info"})"
       "\n"
       R"({"during":"config_load","message":"success","type":"info"})"
       "\n"
       R"({"during":"data_dir_setup","message":"insufficient_permissions","type":"error"})"
       "\n",
       "", kNoFiles},
      {"interactive, before the first question", Mode::Interactive, "en", false, Before::Configured,
       "", "This program needs to be run as administrator\n", kOnlyOldConfiguration},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const stdfs::path root = FreshProgramData();
    Prepare(root, c.before);
    RunContext run;
    run.language = c.language;
    run.mode = c.mode;
    run.yes = true;
    if (c.with_config) run.config_path = kConfigFile;
    if (c.mode != Mode::Interactive) {
      run.request.Iduser = "alice";
      run.request.Password = platform::Secret("s3cret-Pa55 w0rd");
      run.request.Idmac = "PC-01";
    }
    FakeService service{testing::FakeSender(kMachineCredentials),
                        testing::FakeSender(kKeys),
                        testing::FakeSender(kAccepted),
                        {}};
    SequenceHooks hooks;
    hooks.send = service.Sender();
    hooks.system_info = service.SystemInfo();
    hooks.data_dir_lock_wait = std::chrono::milliseconds(0);
    int checks = 0;
    hooks.has_administrator_rights = [&] {
      ++checks;
      return false;
    };
    int asked = 0;
    input::ScopedReadersForTesting console(
        {[&]() -> std::optional<std::string> {
           ++asked;
           return "alice";
         },
         [&](const std::function<void()>&) -> std::optional<platform::Secret> {
           ++asked;
           return platform::Secret(std::string("pw"));
         }});

    ExitStatus status = ExitStatus::Fatal;
    const auto [out, err] = CaptureOutput([&] { status = RunSequence(run, hooks); });
    EXPECT_EQ(status, ExitStatus::DataFolderUnusable);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(service.calls, std::vector<std::string>{});
    EXPECT_EQ(FilesUnder(root), c.files);
  }
}

// Another run holds the data directory for longer than this one waits: the
// run says at once why it waits, and at the end of its wait names that cause.
TEST(RunSequence, ARunThatCannotHoldTheDataDirectoryInTimeSaysWhyAndHasSentNothing) {
  const struct {
    bool json;
    const char* language;
    std::string out, err;
  } forms[] = {
      {false, "en",
       "Another registration is in progress on this machine, waiting for it to finish\n",
       "Another registration is still in progress on this machine, stopped waiting for it\n"},
      {false, "fr", "Un autre enregistrement est en cours sur cette machine, attente de sa fin\n",
       "Un autre enregistrement est toujours en cours sur cette machine, fin de l'attente\n"},
      {true, "fr",
       "{\"during\":\"data_dir_setup\",\"message\":\"waiting_for_other_registration\","
       "\"type\":\"info\"}\n"
       "{\"during\":\"data_dir_setup\",\"message\":\"other_registration_in_progress\","
       "\"type\":\"error\"}\n",
       ""},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(std::string(form.language) + (form.json ? " json" : " human"));
    FreshProgramData();
    std::optional<platform::Folder> other_run{
        localconfig::LockDataDirectory(globals::GetDataDir(), std::chrono::milliseconds(0))
            .value()};

    RunContext run;
    run.language = form.language;
    run.yes = true;
    run.mode = form.json ? Mode::Json : Mode::Scripted;
    run.request.Iduser = "alice";
    run.request.Password = platform::Secret("s3cret-Pa55 w0rd");
    run.request.Idmac = "PC-01";
    int sent = 0;
    int described = 0;
    SequenceHooks hooks;
    hooks.send = [&](const transport::HttpRequest&) -> transport::HttpOutcome {
      ++sent;
      return transport::TransportFailure{};
    };
    hooks.system_info = [&]() -> Result<sysinfo::SystemInfo> {
      ++described;
      return Error{"SYSTEM_INFO_ERROR"};
    };
    hooks.data_dir_lock_wait = std::chrono::milliseconds(200);

    ExitStatus code = ExitStatus::Fatal;
    auto [out, err] = CaptureOutput([&] { code = RunSequence(run, hooks); });
    EXPECT_EQ(code, ExitStatus::DataFolderUnusable);
    EXPECT_EQ(out, form.out);
    EXPECT_EQ(err, form.err);
    EXPECT_EQ(sent + described, 0);

    // Once the other run is done, the same run goes on to the registration,
    // without a word about waiting.
    other_run.reset();
    std::tie(out, err) = CaptureOutput([&] { code = RunSequence(run, hooks); });
    EXPECT_EQ(code, ExitStatus::RegistrationFailed) << out << err;
    EXPECT_EQ(out.find(form.json ? "waiting_for" : "waiting for"), std::string::npos) << out;
    EXPECT_EQ(described, 1);
  }
}

// While the person answers the replacement question, another run replaces the
// configuration: the yes was for the one shown, so the run asks again.
TEST(RunSequence, AYesIsForTheConfigurationItWasAskedAbout) {
  const std::string kOtherRunsCredentials = R"({"login":"m-other","token":"other"})";
  for (const bool second_yes : {false, true}) {
    SCOPED_TRACE(second_yes ? "second answer yes" : "second answer no");
    const stdfs::path root = FreshProgramData();
    Prepare(root, Before::Configured);
    const stdfs::path auth = root / "Elvanosafe" / "config" / "auth.conf";
    std::vector<std::string> answers = {"y", "alice", "PC-01", second_yes ? "y" : "n"};
    std::size_t next = 0;
    input::Readers console{[&]() -> std::optional<std::string> {
                             if (next == 0) {
                               // The other run's replacement: a new file renamed into place.
                               WriteBytes(auth.string() + ".new", kOtherRunsCredentials);
                               stdfs::rename(auth.string() + ".new", auth);
                             }
                             if (next >= answers.size()) return std::nullopt;
                             return answers[next++];
                           },
                           [](const std::function<void()>& ask) -> std::optional<platform::Secret> {
                             ask();
                             return platform::Secret(std::string("s3cret-Pa55 w0rd"));
                           }};
    RunContext run;
    run.language = "en";
    run.mode = Mode::Interactive;
    FakeService service{testing::FakeSender(kMachineCredentials),
                        testing::FakeSender(kKeys),
                        testing::FakeSender(kAccepted),
                        {}};
    SequenceHooks hooks;
    hooks.send = service.Sender();
    hooks.system_info = service.SystemInfo();
    hooks.data_dir_lock_wait = std::chrono::milliseconds(0);

    ExitStatus status = ExitStatus::Fatal;
    input::ScopedReadersForTesting scripted(console);
    const auto [out, err] = CaptureOutput([&] { status = RunSequence(run, hooks); });
    EXPECT_EQ(status, ExitStatus::Success) << out << err;
    EXPECT_EQ(next, answers.size()) << "the question was not asked again: " << out;
    const std::string question =
        "An Elvano configuration already exists on this machine. Overwrite? [y/N]";
    const std::size_t first = out.find(question);
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_NE(out.find(question, first + 1), std::string::npos) << out;
    if (second_yes) {
      EXPECT_EQ(service.calls, kEverySend);
      EXPECT_EQ(ReadBytes(auth), kNewCredentials);
    } else {
      EXPECT_TRUE(service.calls.empty());
      EXPECT_EQ(ReadBytes(auth), kOtherRunsCredentials);
      EXPECT_NE(out.find("Cancelled operation"), std::string::npos) << out;
    }
  }
}

}  // namespace
}  // namespace elvano::driver
