/*
 * Checks getInteractiveValues by its exact console text and read counts, first through table cases
 * with scripted answers, then through real standard input fed from a pipe. Each table case fills a
 * Script with visible lines and hidden entries and installs its readers for the call. It runs once
 * with colour and once without, and compares standard output and standard error with the expected
 * texts after Render. The pipe tests leave the real readers in place and show that hidden entry
 * fails when standard input is not a terminal.
 */
#include "driver/questions.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "input/input.h"
#include "support/console_capture.h"
#include "support/console_script.h"

namespace elvano::driver {
namespace {

using input::Readers;
using input::ScopedReadersForTesting;

using testing::CapturedOutput;
using testing::StdinFromPipe;

using testing::ColorSwitch;
using testing::Render;
using testing::Repeat;
using testing::Script;

// --- getInteractiveValues ---------------------------------------------------

constexpr const char* kLogin = "Please enter your Elvano account login: ";
constexpr const char* kPassword = "Please enter your Elvano account password: ";
constexpr const char* kMachine = "Please enter the machine's name: ";
// Expected texts keep colour markers such as <red>...<end>; Render gives them their form for each
// colour setting before the comparison.
constexpr const char* kReadError = "<red>An error occurred while reading your input<end>\n";
constexpr const char* kInvalidLogin = "<yellow>Invalid Elvano login<end>\n";
constexpr const char* kInvalidMachine = "<yellow>Invalid machine name<end>\n";
constexpr const char* kPasswordFromEnv =
    "<cyan>Reading Elvano password from environment variable<end>\n";

// The question with a default, as the IDMAC_WITH_DEFAULT text reads once %CURRENT_HOSTNAME% is
// replaced by the name.
std::string MachineWithDefault(const std::string& name) {
  return "Please enter the machine's name (leave empty to use '" + name + "'): ";
}

// One scripted run: the inputs (language, environment password, starting Idmac as host_name,
// visible lines, hidden entries) followed by the expected status, fields, read counts and exact
// outputs.
struct InteractiveCase {
  const char* name;
  std::string language;
  std::string password;  // from the environment, or empty
  std::string host_name;
  // A std::nullopt entry makes that read fail, and reading past the end fails too, as
  // EndOfInputAtLogin shows with no lines at all.
  std::vector<std::optional<std::string>> lines;
  std::vector<std::optional<std::string>> hidden;
  bool ok;
  std::string iduser;
  std::string expected_password;
  std::string idmac;
  // Reads actually made, including the failing one: a failure at the very first login read still
  // counts 1.
  int line_reads;
  int hidden_reads;
  std::string out;
  std::string err;
};

// A line feed follows the password question only after a successful hidden read. PasswordReadFails
// ends with kPassword and nothing after it, and the environment cases print the cyan line instead
// of the question.
const InteractiveCase kInteractiveCases[] = {
    {"TrimmedLoginAndDefaultMachineName",
     "en",
     "",
     "srv-01",
     {"  alice01 \r", ""},
     {"p\xc3\xa4ss"},
     true,
     "alice01",
     "p\xc3\xa4ss",
     "srv-01",
     2,
     1,
     std::string(kLogin) + kPassword + "\n" + MachineWithDefault("srv-01"),
     ""},
    {"PasswordKeptUntrimmed",
     "en",
     "",
     "srv-01",
     {"alice01", ""},
     {"  pw \t"},
     true,
     "alice01",
     "  pw \t",
     "srv-01",
     2,
     1,
     std::string(kLogin) + kPassword + "\n" + MachineWithDefault("srv-01"),
     ""},
    {"InvalidLoginsWarnedAndAskedAgain",
     "en",
     "",
     "srv-01",
     {"Alice", "", "a", " bob ", ""},
     {"pw"},
     true,
     "bob",
     "pw",
     "srv-01",
     5,
     1,
     Repeat(kLogin, 4) + kPassword + "\n" + MachineWithDefault("srv-01"),
     Repeat(kInvalidLogin, 3)},
    {"EndOfInputAtLogin",
     "en",
     "",
     "srv-01",
     {},
     {"pw"},
     false,
     "",
     "",
     "",
     1,
     0,
     kLogin,
     kReadError},
    {"ReadErrorAfterAnInvalidLogin",
     "en",
     "",
     "srv-01",
     {"UPPER", std::nullopt},
     {"pw"},
     false,
     "",
     "",
     "",
     2,
     0,
     Repeat(kLogin, 2),
     std::string(kInvalidLogin) + kReadError},
    {"PasswordFromEnvironmentAsksNothing",
     "en",
     "from-env",
     "srv-01",
     {"alice01", "my-pc"},
     {},
     true,
     "alice01",
     "from-env",
     "my-pc",
     2,
     0,
     std::string(kLogin) + kPasswordFromEnv + MachineWithDefault("srv-01"),
     ""},
    {"InvalidPasswordFromEnvironmentLeftForLater",
     "en",
     std::string(300, 'x'),
     "srv-01",
     {"alice01", ""},
     {},
     true,
     "alice01",
     std::string(300, 'x'),
     "srv-01",
     2,
     0,
     std::string(kLogin) + kPasswordFromEnv + MachineWithDefault("srv-01"),
     ""},
    {"EmptyPasswordTaken",
     "en",
     "",
     "srv-01",
     {"alice01", ""},
     {""},
     true,
     "alice01",
     "",
     "srv-01",
     2,
     1,
     std::string(kLogin) + kPassword + "\n" + MachineWithDefault("srv-01"),
     ""},
    {"PasswordReadFails",
     "en",
     "",
     "srv-01",
     {"alice01", "my-pc"},
     {std::nullopt},
     false,
     "alice01",
     "",
     "",
     1,
     1,
     std::string(kLogin) + kPassword,
     kReadError},
    {"MachineNameTypedOverDefault",
     "en",
     "",
     "srv-01",
     {"alice01", "  other pc  "},
     {"pw"},
     true,
     "alice01",
     "pw",
     "other pc",
     2,
     1,
     std::string(kLogin) + kPassword + "\n" + MachineWithDefault("srv-01"),
     ""},
    {"NoDefaultForOneCharacterHostName",
     "en",
     "",
     "x",
     {"alice01", "", " \t", " my pc "},
     {"pw"},
     true,
     "alice01",
     "pw",
     "my pc",
     4,
     1,
     std::string(kLogin) + kPassword + "\n" + Repeat(kMachine, 3),
     ""},
    {"NoDefaultForTooLongHostName",
     "en",
     "",
     std::string(46, 'a'),
     {"alice01", "", "pc-1"},
     {"pw"},
     true,
     "alice01",
     "pw",
     "pc-1",
     3,
     1,
     std::string(kLogin) + kPassword + "\n" + Repeat(kMachine, 2),
     ""},
    {"NoDefaultWithoutHostName",
     "en",
     "",
     "",
     {"alice01", "", "pc-1"},
     {"pw"},
     true,
     "alice01",
     "pw",
     "pc-1",
     3,
     1,
     std::string(kLogin) + kPassword + "\n" + Repeat(kMachine, 2),
     ""},
    {"InvalidMachineNamesWarnedDefaultStillOffered",
     "en",
     "",
     "srv-01",
     {"alice01", "-bad", "y", ""},
     {"pw"},
     true,
     "alice01",
     "pw",
     "srv-01",
     4,
     1,
     std::string(kLogin) + kPassword + "\n" + Repeat(MachineWithDefault("srv-01"), 3),
     Repeat(kInvalidMachine, 2)},
    {"EndOfInputAtMachineName",
     "en",
     "",
     "srv-01",
     {"alice01"},
     {"pw"},
     false,
     "alice01",
     "pw",
     "",
     2,
     1,
     std::string(kLogin) + kPassword + "\n" + MachineWithDefault("srv-01"),
     kReadError},
    {"French",
     "fr",
     "",
     "srv-01",
     {"X", "alice01", "-x", ""},
     {"pw"},
     true,
     "alice01",
     "pw",
     "srv-01",
     4,
     1,
     "Veuillez entrer l'identifiant du compte Elvano : "
     "Veuillez entrer l'identifiant du compte Elvano : "
     "Veuillez entrer le mot de passe du compte Elvano : \n"
     "Veuillez entrer le nom de la machine (laissez vide pour utiliser 'srv-01') : "
     "Veuillez entrer le nom de la machine (laissez vide pour utiliser 'srv-01') : ",
     "<yellow>L'identifiant du compte Elvano est invalide<end>\n"
     "<yellow>Le nom de machine est invalide<end>\n"},
    {"FrenchReadError",
     "fr",
     "",
     "srv-01",
     {},
     {},
     false,
     "",
     "",
     "",
     1,
     0,
     "Veuillez entrer l'identifiant du compte Elvano : ",
     "<red>Une erreur est survenue lors de la lecture de votre entr\xc3\xa9"
     "e<end>\n"},
};

// Lets GoogleTest show a parameter by its case name instead of dumping the struct.
void PrintTo(const InteractiveCase& c, std::ostream* os) { *os << c.name; }

// Each parameter pairs a case with the colour setting.
class InteractiveValues : public ::testing::TestWithParam<std::tuple<InteractiveCase, bool>> {};

TEST_P(InteractiveValues, AsksAndPrintsExactly) {
  const auto& [c, color] = GetParam();
  // Copies the case's vectors into the Script's queues; its readers are installed below for the
  // duration of the call.
  Script script{{c.lines.begin(), c.lines.end()}, {c.hidden.begin(), c.hidden.end()}};
  registration::Registration request;
  // The environment password and host name are preset as the driver would set them. Target, Type
  // and Context are set only to check below that the questions leave them unchanged.
  request.Password = platform::Secret(std::string(c.password));
  request.Idmac = c.host_name;
  request.Target = true;
  request.Type = "server";
  request.Context = "someContext";

  Status status;
  CapturedOutput output;
  {
    ColorSwitch colors(color);
    ScopedReadersForTesting readers(script.readers());
    status = getInteractiveValues(request, c.language);
  }
  output.Stop();

  EXPECT_EQ(output.out, Render(c.out, color));
  EXPECT_EQ(output.err, Render(c.err, color));
  EXPECT_EQ(script.line_reads, c.line_reads);
  EXPECT_EQ(script.hidden_reads, c.hidden_reads);
  // On failure only the error code is compared, since the request may be partly filled by then.
  ASSERT_EQ(status.ok(), c.ok);
  if (!c.ok) {
    EXPECT_EQ(status.error(), "INPUT_READ_ERROR");
    return;
  }
  EXPECT_EQ(request.Iduser, c.iduser);
  EXPECT_EQ(request.Password, c.expected_password);
  EXPECT_EQ(request.Idmac, c.idmac);
  // The other fields come back as they were.
  EXPECT_TRUE(request.Target);
  EXPECT_FALSE(request.BackupAppliance);
  EXPECT_EQ(request.Type, "server");
  EXPECT_EQ(request.Context, "someContext");
}

// Every case runs twice, named for example French_Color and French_Plain.
INSTANTIATE_TEST_SUITE_P(
    Cases, InteractiveValues,
    ::testing::Combine(::testing::ValuesIn(kInteractiveCases), ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<InteractiveCase, bool>>& param) {
      return std::string(std::get<0>(param.param).name) +
             (std::get<1>(param.param) ? "_Color" : "_Plain");
    });

// --- The real readers over redirected standard input ---------------------------

TEST(RedirectedInput, LinesServeLoginAndMachineNameWithPasswordFromEnvironment) {
  // Three lines: the login, an empty machine line that is asked again because "x" gives no
  // default, then "my-pc".
  StdinFromPipe input("alice01\n\nmy-pc\n");
  registration::Registration request;
  request.Password = platform::Secret("from-env");
  request.Idmac = "x";  // no default: the empty line is asked again
  CapturedOutput output;
  Status status = getInteractiveValues(request, "en");
  output.Stop();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(request.Iduser, "alice01");
  EXPECT_EQ(request.Password, "from-env");
  EXPECT_EQ(request.Idmac, "my-pc");
  EXPECT_EQ(output.out,
            std::string(kLogin) + Render(kPasswordFromEnv, false) + kMachine + kMachine);
  EXPECT_EQ(output.err, "");
}

TEST(RedirectedInput, HiddenEntryFailsWhenStandardInputIsNotATerminal) {
  // Piped standard input is not a terminal, so the hidden password read fails after its question
  // is printed.
  StdinFromPipe input("alice01\nsecret\r\nmy-pc\n");
  registration::Registration request;
  request.Idmac = "srv-01";
  CapturedOutput output;
  Status status = getInteractiveValues(request, "en");
  output.Stop();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "INPUT_READ_ERROR");
  // The question is printed, no line feed follows, and the password is not consumed.
  EXPECT_EQ(output.out, std::string(kLogin) + kPassword);
  EXPECT_EQ(output.err, Render(kReadError, false));
  EXPECT_EQ(StdinFromPipe::Rest(), "secret\r\nmy-pc\n");
}

}  // namespace
}  // namespace elvano::driver
