/*
 * Checks RunFront against fake sources. The host name, the environment and the argument hiding are
 * injected through FrontSources, so each test decides what the machine offers and can read back
 * what the front asked of it. Output is captured so exact texts can be compared, and each test
 * looks in the FrontOutcome variant for either an exit status or a RunContext.
 */
#include "driver/front.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <utility>

#include "output/output_text.h"
#include "support/console_capture.h"

namespace elvano::driver {
namespace {

using testing::CaptureOutput;

// What the front asked of the process: the arguments it hid, the variables it took.
struct Taken {
  std::vector<std::pair<std::size_t, std::size_t>> hidden;
  std::vector<std::string> variables;
};

// Taken is shared by pointer, so the lambdas copied into FrontSources and the test see the same
// calls; the environment fake gives a value only for names in its map.
FrontSources Sources(std::optional<std::string> host, std::map<std::string, std::string> env = {},
                     std::shared_ptr<Taken> taken = std::make_shared<Taken>()) {
  return {[host] { return host; },
          [env, taken](const char* name) -> std::optional<platform::Secret> {
            taken->variables.emplace_back(name);
            const auto found = env.find(name);
            if (found == env.end()) return std::nullopt;
            return platform::Secret(std::string(found->second));
          },
          [taken](std::size_t index, std::size_t offset) {
            taken->hidden.emplace_back(index, offset);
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
  // With --json the same failure comes out as a JSON line on standard output, carrying the step
  // and message names that scripts read.
  const auto [json_out, json_err] = CaptureOutput([&] {
    outcome = RunFront({"--json", "-u", "alice", "-s", "pw"}, "en", Sources(std::nullopt));
  });
  EXPECT_EQ(std::get<ExitStatus>(outcome), ExitStatus::HostNameUnavailable);
  EXPECT_NE(
      json_out.find(R"({"during":"get_hostname","message":"cant_get_hostname","type":"error"})"),
      std::string::npos);
}

TEST(RunFront, HostNameUnavailableOnlyWarnsAnInteractiveRun) {
  // Colour is on only around the capture, so that the escape codes can be compared, and is
  // switched off again for the other tests.
  output::SetColorForTesting(true);
  FrontOutcome outcome;
  const auto [out, err] =
      CaptureOutput([&] { outcome = RunFront({}, "fr", Sources(std::nullopt)); });
  output::SetColorForTesting(false);
  ASSERT_TRUE(std::holds_alternative<RunContext>(outcome));
  const RunContext& run = std::get<RunContext>(outcome);
  EXPECT_EQ(run.mode, Mode::Interactive);
  // No arguments means interactive mode, so the missing host name leaves the machine name empty
  // instead of ending the run.
  EXPECT_EQ(run.request.Idmac, "");
  EXPECT_EQ(err, "\033[33mUne erreur est survenue en essayant de récupérer le nom d'hôte\033[0m\n");
}

TEST(RunFront, GathersTheValuesOfTheRunRequest) {
  FrontOutcome outcome;
  CaptureOutput([&] {
    // Without -s the password comes from the environment, and the host and path are trimmed only
    // at their ends. The explicit empty --type and --ctx replace their defaults, and the trailing
    // "extra" still yields a RunContext.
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
  EXPECT_FALSE(run.json());
}

TEST(RunFront, ModesFollowTheRawOptions) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    Mode mode;
  };
  // The environment password, --ctx and -y do not count as given values, so those rows stay
  // interactive; --json wins over a given login and password.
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

// Every argument that held the password is hidden, and ELVANO_PWD is taken
// out of the environment, once the options are read: whether the run goes on,
// shows the help or stops at a rejected command line, and whichever source
// gave the password.
TEST(RunFront, HidesThePasswordFromTheProcessOnceTheOptionsAreRead) {
  using Hidden = std::vector<std::pair<std::size_t, std::size_t>>;
  struct Case {
    std::vector<std::string> args;
    Hidden hidden;
    bool goes_on;
    std::string password;
  };
  // Each pair is the argument index and the offset where the value starts: "typed" after "-s" is
  // at 5 with offset 0, the bundled "-ystyped" has offset 3 after "-ys", and "--password=other"
  // has offset 11. With two occurrences the later value wins, and an empty --password is still
  // hidden but falls back to ELVANO_PWD.
  const Case cases[] = {
      {{"-u", "alice", "-m", "pc-1", "-s", "typed"}, {{5, 0}}, true, "typed"},
      {{"-u", "alice", "-ystyped", "--password=other", "-m", "pc-1"},
       {{2, 3}, {3, 11}},
       true,
       "other"},
      {{"-u", "alice", "-m", "pc-1"}, {}, true, "from-env"},
      {{"--password", "", "-u", "alice", "-m", "pc-1"}, {{1, 0}}, true, "from-env"},
      {{"-s", "typed", "--help"}, {{1, 0}}, false, ""},
      {{"-s", "typed", "--bogus"}, {{1, 0}}, false, ""},
  };
  for (const Case& c : cases) {
    auto taken = std::make_shared<Taken>();
    FrontOutcome outcome;
    CaptureOutput([&] {
      outcome = RunFront(c.args, "en", Sources("pc-1", {{"ELVANO_PWD", "from-env"}}, taken));
    });
    EXPECT_EQ(taken->hidden, c.hidden) << c.args[0];
    // The variable is taken exactly once in every row, even for --help and --bogus, which end
    // before the request is filled.
    EXPECT_EQ(taken->variables, std::vector<std::string>{"ELVANO_PWD"});
    ASSERT_EQ(std::holds_alternative<RunContext>(outcome), c.goes_on);
    if (c.goes_on) {
      EXPECT_EQ(std::get<RunContext>(outcome).request.Password, c.password);
    }
  }
}

}  // namespace
}  // namespace elvano::driver
