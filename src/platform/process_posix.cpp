/*
 * Runs a program found only in the absolute folders of PATH, and refuses it when a different file
 * of that name sits in the current folder, compared by device and inode. posix_spawn starts the
 * child with standard input on /dev/null, standard output and error on two pipes, SIGPIPE at its
 * default and a filtered environment. The parent closes its write ends, reads both pipes together
 * until each ends, then reaps the child to read its exit status.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/process.h"

extern char** environ;

namespace elvano::platform {
namespace {

// Owns one descriptor, -1 when empty. Copying is deleted, so each descriptor is closed once, by
// reset or the destructor, on every return path.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct FileId {
  dev_t dev;
  ino_t ino;
};

// The identity of an executable regular file, or nothing.
std::optional<FileId> executableFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (::access(path.c_str(), X_OK) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

std::string join(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (path.back() != '/') path += '/';
  path += name;
  return path;
}

Result<std::string> findInPath(const std::string& name) {
  const char* path_env = std::getenv("PATH");
  std::string_view dirs = path_env ? path_env : "";
  std::optional<std::string> found;
  std::optional<FileId> found_id;
  while (!found) {
    // Splits PATH one entry at a time: "/a::b:/c" gives "/a", "", "b" and "/c". A trailing colon
    // gives a last empty entry, and an unset PATH is one empty entry, so nothing is found. The
    // loop stops at the first executable match.
    const std::size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    // Only absolute folders: an empty or relative entry would mean the current folder.
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate = join(dir, name);
      if ((found_id = executableFile(candidate))) found = std::move(candidate);
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  if (!found) return Fail(kProgramFailed, "program " + name + " not found in PATH");

  // The bare name resolves in the current folder. The same device and inode as the PATH match is
  // allowed, which covers a current folder that is the PATH folder itself.
  if (const auto here = executableFile(name)) {
    if (here->dev != found_id->dev || here->ino != found_id->ino) {
      return Fail(kProgramFailed, "a program " + name + " in the current folder shadows " + *found);
    }
  }
  return *found;
}

// Reads both pipes to their ends at the same time, so that neither side waits
// for the other with a full pipe.
bool drain(Fd& out_fd, Fd& err_fd, std::string& out, std::string& err) {
  std::array<char, 16384> buffer{};
  while (out_fd.get() >= 0 || err_fd.get() >= 0) {
    std::array<pollfd, 2> fds{pollfd{out_fd.get(), POLLIN, 0}, pollfd{err_fd.get(), POLLIN, 0}};
    // poll ignores a negative descriptor, so a stream already ended stays in the array. With no
    // timeout, this waits until either pipe has data or is closed.
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      Fd& fd = i == 0 ? out_fd : err_fd;
      std::string& sink = i == 0 ? out : err;
      const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
      if (n > 0) {
        sink.append(buffer.data(), static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fd.reset();
      }
    }
  }
  return true;
}

// This process's environment less the variables a child never inherits.
std::vector<char*> childEnvironment() {
  std::vector<char*> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // Names compare whole, so ELVANO_PWD_HINT is kept. The vector points into environ without
    // copying and ends with the null that posix_spawn needs.
    const std::string_view name = text.substr(0, text.find('='));
    bool withheld = false;
    for (const char* variable : kWithheldVariables) withheld = withheld || name == variable;
    if (!withheld) entries.push_back(*entry);
  }
  entries.push_back(nullptr);
  return entries;
}

}  // namespace

Result<ProcessOutput> RunProgram(const std::string& name, const std::vector<std::string>& args) {
  if (name.empty() || name.find('/') != std::string::npos) {
    return Fail(kProgramFailed, "a program is run by its bare name");
  }
  auto path = findInPath(name);
  if (!path) return path.failure();

  int out_pipe[2];
  int err_pipe[2];
  // O_CLOEXEC keeps the pipe ends out of the child except through the dup2 onto descriptors 1 and
  // 2, since dup2 clears the flag on its copies.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0)
    return Fail(kProgramFailed, "pipe: " + std::string(std::strerror(errno)));
  Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0)
    return Fail(kProgramFailed, "pipe: " + std::string(std::strerror(errno)));
  Fd err_read(err_pipe[0]), err_write(err_pipe[1]);

  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0)
    return Fail(kProgramFailed, "posix_spawn_file_actions_init");
  if (::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) != 0 ||
      ::posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1) != 0 ||
      ::posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2) != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return Fail(kProgramFailed, "posix_spawn_file_actions");
  }

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(name.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  // The program starts with SIGPIPE at its default action, whatever this
  // process does with it.
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  ::posix_spawnattr_setsigdefault(&attributes, &defaults);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> environment = childEnvironment();
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, path.value().c_str(), &actions, &attributes, argv.data(),
                                    environment.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  if (spawned != 0)
    return Fail(kProgramFailed, "cannot start " + path.value() + ": " + std::strerror(spawned));
  // The write ends must close before draining. While they stay open, neither pipe reports its end,
  // and drain would wait forever.
  out_write.reset();
  err_write.reset();

  ProcessOutput result;
  const bool drained = drain(out_read, err_read, result.out, result.err);
  out_read.reset();
  err_read.reset();
  int status = 0;
  // The child is reaped even when draining failed, and that failure is reported only afterwards.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return Fail(kProgramFailed, "waitpid: " + std::string(std::strerror(errno)));
  }
  if (!drained) return Fail(kProgramFailed, "reading the output of " + name + " failed");
  // A child ended by a signal fails here. A normal exit passes its status, 0 to 255, through
  // exit_code.
  if (!WIFEXITED(status)) return Fail(kProgramFailed, name + " did not exit normally");
  result.exit_code = WEXITSTATUS(status);
  return result;
}

}  // namespace elvano::platform
