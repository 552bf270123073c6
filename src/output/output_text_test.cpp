/*
 * Checks how OutputText renders one message: the human form with optional colour, prefix, suffix
 * and no line end, and the JSON form, one compact object of step, machine message and type.
 * CaptureOutput returns the pair of standard output and standard error that a call printed, and
 * getStr and getColor are also checked on their own.
 */
#include "output/output_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "support/console_capture.h"

namespace elvano::output {
namespace {

using testing::CaptureOutput;
// Standard output and standard error.
using Streams = std::pair<std::string, std::string>;

class OutputTextTest : public ::testing::Test {
 protected:
  // Colour is process-wide state, so turning it off after each test keeps a test that enabled it
  // from changing the next test's output.
  void TearDown() override { SetColorForTesting(false); }
};

TEST_F(OutputTextTest, BannerInJsonFormIsOneCompactLine) {
  OutputText banner{.Translatable = {"fr", "INFO", "WELCOME"},
                    .Step = "initialization",
                    .JSON = true,
                    .PlaceholderKey = "%VERSION%",
                    .PlaceholderValue = "1.4.0"};
  EXPECT_EQ(
      CaptureOutput([&] { banner.Print(); }),
      (Streams{
          R"({"during":"initialization","message":"Elvano registration utility - 1.4.0","type":"info"})"
          "\n",
          ""}));
  // Printing the JSON form leaves the record's language set to the machine text, which is where
  // its message came from, with %VERSION% still replaced.
  EXPECT_EQ(banner.Translatable.Language, "machine");
}

TEST_F(OutputTextTest, ProgressLineCompletedByTheGreenMarker) {
  SetColorForTesting(true);
  OutputText progress{.Translatable = {"en", "INFO", "MACHINE_REGISTRATION"},
                      .Step = "machine_registration",
                      .NoNewline = true};
  OutputText ok{.Translatable = {"en", "INFO", "OK"}, .Prefix = " ", .Color = kGreen};
  EXPECT_EQ(CaptureOutput([&] {
              // NoNewline leaves the line open, so the marker printed next completes it, and the
              // colour codes wrap the marker's prefix as well as its text.
              progress.Print();
              ok.Print();
            }),
            (Streams{"Machine registration...\033[32m OK\033[0m\n", ""}));
  SetColorForTesting(false);
  EXPECT_EQ(CaptureOutput([&] {
              progress.Print();
              ok.Print();
            }),
            (Streams{"Machine registration... OK\n", ""}));
}

TEST_F(OutputTextTest, JsonFormTrimsAndIgnoresStreamAndNewlineFlags) {
  OutputText ok{.Translatable = {"en", "INFO", "OK"},
                .Prefix = " ",
                .Step = "machine_registration",
                .Color = kGreen,
                .JSON = true,
                .NoNewline = true,
                .ToStderr = true};
  // In JSON the prefix is trimmed, and the colour, NoNewline and ToStderr are ignored; the message
  // is the machine text of OK and the type comes from the INFO category.
  EXPECT_EQ(CaptureOutput([&] { ok.Print(); }),
            (Streams{R"({"during":"machine_registration","message":"success","type":"info"})"
                     "\n",
                     ""}));
}

TEST_F(OutputTextTest, ErrorWithCodeGoesRedToStderrInHumanForm) {
  SetColorForTesting(true);
  OutputText failure{.Translatable = {"en", "ERRORS", "MAC_REGISTER_ERROR"},
                     .Suffix = ": DNS_ERROR",
                     .Step = "machine_registration",
                     .Color = kRed,
                     .ToStderr = true};
  // In human form ToStderr sends the whole red line, suffix inside the colour, to standard error,
  // while the JSON form below goes to standard output with type error.
  EXPECT_EQ(
      CaptureOutput([&] { failure.Print(); }),
      (Streams{"",
               "\033[31mAn error occurred while registering your machine: DNS_ERROR\033[0m\n"}));
  failure.JSON = true;
  EXPECT_EQ(
      CaptureOutput([&] { failure.Print(); }),
      (Streams{
          R"({"during":"machine_registration","message":"machine_registration_error: DNS_ERROR","type":"error"})"
          "\n",
          ""}));
}

TEST_F(OutputTextTest, PlaceholderReplacedEverywhereIncludingSuffix) {
  OutputText record{.Translatable = {"en", "INFO", "REGISTRATION_SUCCESS"},
                    .Suffix = " %HOSTNAME%",
                    .PlaceholderKey = "%HOSTNAME%",
                    .PlaceholderValue = "pc-1"};
  // The key is replaced in the suffix as well as in the translation.
  EXPECT_EQ(record.GetText(), "Your machine 'pc-1' is ready to back up with Elvano pc-1");
  record.PlaceholderValue = "";
  // An empty value removes the key wherever it stood.
  EXPECT_EQ(record.GetText(), "Your machine '' is ready to back up with Elvano ");
  record.PlaceholderKey = "";
  record.PlaceholderValue = "ignored";
  // An empty key turns replacement off, so the value is not used.
  EXPECT_EQ(record.GetText(),
            "Your machine '%HOSTNAME%' is ready to back up with Elvano %HOSTNAME%");
}

TEST_F(OutputTextTest, JsonEscapesTheMessage) {
  OutputText record{.Translatable = {"en", "ERRORS", "CONF_FILE_NOT_FOUND"},
                    .Step = "config_load",
                    .JSON = true,
                    .PlaceholderKey = "%FILE_PATH%",
                    .PlaceholderValue = "C:\\a&b"};
  record.Translatable.Language = "en";
  // The machine text has no placeholder; the suffix carries the characters to escape
  // (the trailing U+2028 is white space, so the JSON form trims it away).
  record.Suffix = ": C:\\a&b\u2028x";
  EXPECT_EQ(
      getStr(true, record),
      R"({"during":"config_load","message":"conf_file_not_found: C:\\a\u0026b\u2028x","type":"error"})");
}

TEST_F(OutputTextTest, OtherCategoriesPrintAnEmptyJsonLine) {
  OutputText question{.Translatable = {"en", "INPUTS", "IDUSER"}, .JSON = true};
  // An INPUTS record has no JSON object and prints only the line end.
  EXPECT_EQ(CaptureOutput([&] { question.Print(); }), (Streams{"\n", ""}));
}

TEST_F(OutputTextTest, MissingMachineTextRendersUnknownText) {
  OutputText record{.Translatable = {"en", "INFO", "CANCELLED"}, .Step = "ending", .JSON = true};
  // A key with no machine text gives UNKNOWN_TEXT as the message, not an empty one.
  EXPECT_EQ(getStr(true, record), R"({"during":"ending","message":"UNKNOWN_TEXT","type":"info"})");
}

TEST_F(OutputTextTest, ColorsOffMeansNoSequenceAtAll) {
  SetColorForTesting(false);
  for (int color : std::initializer_list<int>{kNone, kRed, kYellow, kGreen, kCyan, kResetColor})
    EXPECT_EQ(getColor(color), "");
  SetColorForTesting(true);
  EXPECT_EQ(getColor(kYellow), "\033[33m");
  EXPECT_EQ(getColor(kCyan), "\033[36m");
  // kNone gives no sequence even with colours on.
  EXPECT_EQ(getColor(kNone), "");
}

}  // namespace
}  // namespace elvano::output
