// Stand-in for `systeminfo /NH /FO CSV`: prints one record as the command
// does on an English Windows 10 machine, system type "x64-based PC".
//
// ELVANO_STUB_SYSTEMINFO_MODE changes what it does:
//   (unset or empty)  the record, exit 0
//   fail              an error on standard error, exit 1
//   empty             nothing at all, exit 0
//   short             a record of 13 fields, without the system type, exit 0
// ELVANO_STUB_SYSTEMINFO_TYPE, when set, replaces the system type field.
#include <fcntl.h>
#include <io.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The 13 fields before the system type.
const char* const kHead =
    "\"DESKTOP-7H2K9Q\",\"Microsoft Windows 10 Pro\",\"10.0.19045 N/A Build 19045\","
    "\"Microsoft Corporation\",\"Standalone Workstation\",\"Multiprocessor Free\",\"user\",\"\","
    "\"00330-80000-00000-AA123\",\"3/14/2023, 9:26:53 AM\",\"5/2/2024, 8:01:12 AM\","
    "\"Dell Inc.\",\"OptiPlex 7070\"";

// The fields after it.
const char* const kTail =
    ",\"1 Processor(s) Installed.,[01]: Intel64 Family 6 Model 158 Stepping 13 GenuineIntel "
    "~3000 Mhz\",\"Dell Inc. 1.22.0, 8/7/2023\",\"C:\\Windows\",\"C:\\Windows\\system32\","
    "\"\\Device\\HarddiskVolume1\",\"en-us;English (United States)\","
    "\"en-us;English (United States)\",\"(UTC+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, "
    "Vienna\",\"16,162 MB\",\"9,874 MB\",\"18,594 MB\",\"11,517 MB\",\"7,077 MB\","
    "\"C:\\pagefile.sys\",\"WORKGROUP\",\"\\\\DESKTOP-7H2K9Q\",\"3 Hotfix(s) Installed.,[01]: "
    "KB5034441,[02]: KB5011048,[03]: KB5034763\",\"1 NIC(s) Installed.,[01]: Intel(R) Ethernet "
    "Connection (7) I219-LM\",\"A hypervisor has been detected. Features required for Hyper-V "
    "will not be displayed.\"";

std::string quoted(const std::string& field) {
  std::string out = "\"";
  for (const char c : field) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

bool sameIgnoringCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    if (std::tolower(static_cast<unsigned char>(*a)) !=
        std::tolower(static_cast<unsigned char>(*b)))
      return false;
  }
  return *a == *b;
}

}  // namespace

int main(int argc, char** argv) {
  // CR LF as the real command writes them, not translated again.
  _setmode(_fileno(stdout), _O_BINARY);

  if (argc != 4 || !sameIgnoringCase(argv[1], "/NH") || !sameIgnoringCase(argv[2], "/FO") ||
      !sameIgnoringCase(argv[3], "CSV")) {
    std::fputs("ERROR: Invalid syntax. This stand-in answers only /NH /FO CSV.\n", stderr);
    return 1;
  }

  const char* env_mode = std::getenv("ELVANO_STUB_SYSTEMINFO_MODE");
  const std::string mode = env_mode ? env_mode : "";
  const char* type = std::getenv("ELVANO_STUB_SYSTEMINFO_TYPE");
  const std::string record =
      std::string(kHead) + "," + quoted(type ? type : "x64-based PC") + kTail;

  if (mode.empty()) {
    std::fputs(("\r\n" + record + "\r\n").c_str(), stdout);
    return 0;
  }
  if (mode == "fail") {
    std::fputs("ERROR: Access denied.\r\n", stderr);
    return 1;
  }
  if (mode == "empty") return 0;
  if (mode == "short") {
    std::fputs(("\r\n" + std::string(kHead) + "\r\n").c_str(), stdout);
    return 0;
  }
  std::fprintf(stderr, "unknown ELVANO_STUB_SYSTEMINFO_MODE: %s\n", mode.c_str());
  return 2;
}
