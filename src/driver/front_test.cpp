#include "driver/front.h"

#include <gtest/gtest.h>

#include <map>

#include "output/output_text.h"
#include "support/console_capture.h"

namespace elvano::driver {
namespace {

using testing::CaptureOutput;

FrontSources Sources(std::optional<std::string> host, std::map<std::string, std::string> env = {}) {
  return {[host] { return host; },
          [env](const char* name) -> std::optional<std::string> {
            const auto found = env.find(name);
            if (found == env.end()) return std::nullopt;
            return found->second;
          }};
}

TEST(RunFront, HostNameUnavailableEndsAScriptedRunWithCode12) {
  FrontOutcome outcome;
  const auto [out, err] = CaptureOutput([&] {
    outcome = RunFront({"-u", "alice", "-s", "pw"}, "en", Sources(std::nullopt));
  });
  ASSERT_TRUE(std::holds_alternative<ExitStatus>(outcome));
  EXPECT_EQ(std::get<ExitStatus>(outcome), ExitStatus::HostNameUnavailable);
  EXPECT_EQ(err, "An error occurred while getting the hostname\n");
  const auto [json_out, json_err] = CaptureOutput([&] {
    outcome = RunFront({"--json", "-u", "alice", "-s", "pw"}, "en", Sources(std::nullopt));
  });
  EXPECT_EQ(std::get<ExitStatus>(outcome), ExitStatus::HostNameUnavailable);
  EXPECT_NE(
      json_out.find(R"({"during":"get_hostname","message":"cant_get_hostname","type":"error"})"),
      std::string::npos);
}

TEST(RunFront, HostNameUnavailableOnlyWarnsAnInteractiveRun) {
  output::SetColorForTesting(true);
  FrontOutcome outcome;
  const auto [out, err] =
      CaptureOutput([&] { outcome = RunFront({}, "fr", Sources(std::nullopt)); });
  output::SetColorForTesting(false);
  ASSERT_TRUE(std::holds_alternative<RunContext>(outcome));
  const RunContext& run = std::get<RunContext>(outcome);
  EXPECT_EQ(run.mode, Mode::Interactive);
  EXPECT_EQ(run.request.Idmac, "");
  EXPECT_EQ(err, "\033[33mUne erreur est survenue en essayant de récupérer le nom d'hôte\033[0m\n");
}

TEST(RunFront, GathersTheValuesOfTheRunRequest) {
  FrontOutcome outcome;
  CaptureOutput([&] {
    outcome = RunFront(
        {"-u", "alice", "--conf", "  a b.json \t", "-t", "--type", "", "--ctx", "", "-y", "extra"},
        "en", Sources(" host-1 \n", {{"ELVANO_PWD", "from-env"}}));
  });
  ASSERT_TRUE(std::holds_alternative<RunContext>(outcome));
  const RunContext& run = std::get<RunContext>(outcome);
  EXPECT_EQ(run.mode, Mode::Scripted);
  EXPECT_EQ(run.request.Iduser, "alice");
  EXPECT_EQ(run.request.Password, "from-env");
  EXPECT_EQ(run.request.Idmac, "host-1");
  EXPECT_TRUE(run.request.Target);
  EXPECT_FALSE(run.request.BackupAppliance);
  EXPECT_EQ(run.request.Type, "");
  EXPECT_EQ(run.request.Context, "");
  EXPECT_EQ(run.config_path, "a b.json");
  EXPECT_TRUE(run.yes);
  EXPECT_FALSE(run.json);
}

TEST(RunFront, ModesFollowTheRawOptions) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    Mode mode;
  };
  const Case cases[] = {
      {{}, {}, Mode::Interactive},
      {{}, {{"ELVANO_PWD", "pw"}}, Mode::Interactive},
      {{"--ctx", "x", "-y"}, {}, Mode::Interactive},
      {{"-s", "pw", "-u", "alice"}, {}, Mode::Scripted},
      {{"--json", "-u", "alice", "-s", "pw"}, {}, Mode::Json},
  };
  for (const Case& c : cases) {
    FrontOutcome outcome;
    CaptureOutput([&] { outcome = RunFront(c.args, "en", Sources("pc-1", c.env)); });
    ASSERT_TRUE(std::holds_alternative<RunContext>(outcome));
    EXPECT_EQ(std::get<RunContext>(outcome).mode, c.mode);
  }
}

TEST(RunFront, PasswordOptionWinsOverTheEnvironment) {
  FrontOutcome outcome;
  CaptureOutput([&] {
    outcome = RunFront({"-u", "alice", "-s", "typed", "-m", "pc-1"}, "en",
                       Sources("pc-1", {{"ELVANO_PWD", "env"}}));
  });
  EXPECT_EQ(std::get<RunContext>(outcome).request.Password, "typed");
}

}  // namespace
}  // namespace elvano::driver
