#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "credentials.h"

namespace elvano::localservice {

Status EnsurePrivateDir(const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return {};
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    std::filesystem::create_directories(dir.parent_path(), ec);
    if (ec) return Fail("STATE_DIR_ERROR");
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Fail("STATE_DIR_ERROR");
  if (!std::filesystem::is_directory(dir, ec)) return Fail("STATE_DIR_ERROR");
  return {};
}

Status WriteFileAtomically(const std::filesystem::path& path, std::string_view data, mode_t mode) {
  std::filesystem::path temp = path;
  temp += ".tmp-" + RandomHex(6);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return Fail("WRITE_ERROR");
  bool ok = ::fchmod(fd, mode) == 0;  // the umask may have narrowed `mode`
  for (std::size_t done = 0; ok && done < data.size();) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return Fail("WRITE_ERROR");
  }
  return {};
}

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return content.str();
}

}  // namespace elvano::localservice
