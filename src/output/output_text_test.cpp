#include "output/output_text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace elvano::output {
namespace {

// Captures what one file descriptor receives while `action` runs.
template <class Action>
std::string Capture(int fd, Action action) {
  std::FILE* sink = std::tmpfile();
  const int saved = dup(fd);
  dup2(fileno(sink), fd);
  action();
  dup2(saved, fd);
  close(saved);
  std::string out;
  std::rewind(sink);
  for (int c = std::fgetc(sink); c != EOF; c = std::fgetc(sink)) out += static_cast<char>(c);
  std::fclose(sink);
  return out;
}

class OutputTextTest : public ::testing::Test {
 protected:
  void TearDown() override { SetColorForTesting(false); }
};

TEST_F(OutputTextTest, BannerInJsonFormIsOneCompactLine) {
  OutputText banner{.Translatable = {"fr", "INFO", "WELCOME"},
                    .Step = "initialization",
                    .JSON = true,
                    .PlaceholderKey = "%VERSION%",
                    .PlaceholderValue = "1.4.0"};
  EXPECT_EQ(
      Capture(STDOUT_FILENO, [&] { banner.Print(); }),
      R"({"during":"initialization","message":"Elvano registration utility - 1.4.0","type":"info"})"
      "\n");
  EXPECT_EQ(banner.Translatable.Language, "machine");
}

TEST_F(OutputTextTest, ProgressLineCompletedByTheGreenMarker) {
  SetColorForTesting(true);
  OutputText progress{.Translatable = {"en", "INFO", "MACHINE_REGISTRATION"},
                      .Step = "machine_registration",
                      .NoNewline = true};
  OutputText ok{.Translatable = {"en", "INFO", "OK"}, .Prefix = " ", .Color = kGreen};
  EXPECT_EQ(Capture(STDOUT_FILENO,
                    [&] {
                      progress.Print();
                      ok.Print();
                    }),
            "Machine registration...\033[32m OK\033[0m\n");
  SetColorForTesting(false);
  EXPECT_EQ(Capture(STDOUT_FILENO,
                    [&] {
                      progress.Print();
                      ok.Print();
                    }),
            "Machine registration... OK\n");
}

TEST_F(OutputTextTest, JsonFormTrimsAndIgnoresStreamAndNewlineFlags) {
  OutputText ok{.Translatable = {"en", "INFO", "OK"},
                .Prefix = " ",
                .Step = "machine_registration",
                .Color = kGreen,
                .JSON = true,
                .NoNewline = true,
                .ToStderr = true};
  std::string err;
  const std::string out =
      Capture(STDOUT_FILENO, [&] { err = Capture(STDERR_FILENO, [&] { ok.Print(); }); });
  EXPECT_EQ(out, R"({"during":"machine_registration","message":"success","type":"info"})"
                 "\n");
  EXPECT_EQ(err, "");
}

TEST_F(OutputTextTest, ErrorWithCodeGoesRedToStderrInHumanForm) {
  SetColorForTesting(true);
  OutputText failure{.Translatable = {"en", "ERRORS", "MAC_REGISTER_ERROR"},
                     .Suffix = ": DNS_ERROR",
                     .Step = "machine_registration",
                     .Color = kRed,
                     .ToStderr = true};
  EXPECT_EQ(Capture(STDERR_FILENO, [&] { failure.Print(); }),
            "\033[31mAn error occurred while registering your machine: DNS_ERROR\033[0m\n");
  failure.JSON = true;
  EXPECT_EQ(
      Capture(STDOUT_FILENO, [&] { failure.Print(); }),
      R"({"during":"machine_registration","message":"machine_registration_error: DNS_ERROR","type":"error"})"
      "\n");
}

TEST_F(OutputTextTest, PlaceholderReplacedEverywhereIncludingSuffix) {
  OutputText record{.Translatable = {"en", "INFO", "REGISTRATION_SUCCESS"},
                    .Suffix = " %HOSTNAME%",
                    .PlaceholderKey = "%HOSTNAME%",
                    .PlaceholderValue = "pc-1"};
  EXPECT_EQ(record.GetText(), "Your machine 'pc-1' is ready to back up with Elvano pc-1");
  record.PlaceholderValue = "";
  EXPECT_EQ(record.GetText(), "Your machine '' is ready to back up with Elvano ");
  record.PlaceholderKey = "";
  record.PlaceholderValue = "ignored";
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
  EXPECT_EQ(Capture(STDOUT_FILENO, [&] { question.Print(); }), "\n");
}

TEST_F(OutputTextTest, MissingMachineTextRendersUnknownText) {
  OutputText record{.Translatable = {"en", "INFO", "CANCELLED"}, .Step = "ending", .JSON = true};
  EXPECT_EQ(getStr(true, record), R"({"during":"ending","message":"UNKNOWN_TEXT","type":"info"})");
}

TEST_F(OutputTextTest, ColorsOffMeansNoSequenceAtAll) {
  SetColorForTesting(false);
  for (int color : std::initializer_list<int>{kNone, kRed, kYellow, kGreen, kCyan, kResetColor})
    EXPECT_EQ(getColor(color), "");
  SetColorForTesting(true);
  EXPECT_EQ(getColor(kYellow), "\033[33m");
  EXPECT_EQ(getColor(kCyan), "\033[36m");
  EXPECT_EQ(getColor(kNone), "");
}

}  // namespace
}  // namespace elvano::output
