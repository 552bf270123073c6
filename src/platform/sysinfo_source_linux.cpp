/*
 * Implements PosixHostSource on Linux by calling the kernel and libc directly. MakeHostSource
 * returns a new PosixSource that holds no state, so every method queries the system again on each
 * call.
 */
#include <sched.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/hostname.h"
#include "platform/sysinfo_source.h"

namespace elvano::platform {
namespace {

class PosixSource final : public PosixHostSource {
 public:
  std::optional<std::uint64_t> TotalPhysicalMemory() override {
    struct sysinfo data {};
    if (::sysinfo(&data) == 0) {
      // mem_unit is the size in bytes of totalram's unit, and zero is taken as 1. For example,
      // totalram 4194304 with mem_unit 4096 gives 17179869184 bytes (16 GiB).
      return static_cast<std::uint64_t>(data.totalram) * (data.mem_unit ? data.mem_unit : 1);
    }
    // This runs only when sysinfo fails: the result is the page count times the page size, and a
    // non-positive value from either sysconf call gives nullopt.
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
  }

  std::optional<std::string> Hostname() override { return HostName(); }

  std::uint32_t ProcessorCount() override {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the processors this process may run on. A failed call or an empty mask falls back to
    // the online count, and that count gives 0 if it also fails.
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
      if (const int count = CPU_COUNT(&set); count > 0) return static_cast<std::uint32_t>(count);
    }
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<std::uint32_t>(online) : 0;
  }

  std::optional<UnameValues> Uname() override {
    struct utsname data {};
    if (::uname(&data) != 0) return std::nullopt;
    return UnameValues{data.sysname, data.release, data.version, data.machine};
  }

  std::optional<std::string> ReadTextFile(const std::string& path) override {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::ostringstream content;
    content << file.rdbuf();
    // Only a read error on the file rejects the content, so an empty file yields an empty string.
    if (file.bad()) return std::nullopt;
    return std::move(content).str();
  }
};

}  // namespace

std::unique_ptr<NativeHostSource> MakeHostSource() { return std::make_unique<PosixSource>(); }

}  // namespace elvano::platform
