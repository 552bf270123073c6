// Helpers for POSIX tests that run against the real file system of a temporary
// folder: modes, size limits, read-only folders that hold for root too.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "support/files.h"

namespace elvano::testing {

// A fresh folder (mode 0700) under the temporary folder, removed with all it
// holds, folders a test made read-only included.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(const std::string& prefix = "elvano-test") {
    std::string pattern = (stdfs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern);
    path_ = pattern;
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    ::chmod(path_.c_str(), 0700);
    for (const auto& entry : stdfs::recursive_directory_iterator(path_, ignored)) {
      if (entry.is_directory(ignored)) ::chmod(entry.path().c_str(), 0700);
    }
    stdfs::remove_all(path_, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const stdfs::path& path() const { return path_; }

 private:
  stdfs::path path_;
};

inline unsigned FileMode(const stdfs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Lowers the file-size limit of the process for one scope, so that writing
// past it fails with EFBIG even for root. SIGXFSZ is ignored meanwhile.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*previous_handler_)(int) = nullptr;
};

inline constexpr uid_t kNobody = 65534;

// Root ignores folder modes. For a check that needs a read-only folder, the
// folder is handed to an unprivileged user (its parents up to `root` opened to
// all), and when the test runs as root the check runs in a child process as
// that user. Gives the check's verdict.
inline ::testing::AssertionResult InReadOnlyFolder(const stdfs::path& root,
                                                   const stdfs::path& folder,
                                                   const std::function<bool()>& check) {
  const bool as_root = ::geteuid() == 0;
  if (as_root) {
    for (stdfs::path p = folder; p != root.parent_path() && !p.empty(); p = p.parent_path()) {
      ::chmod(p.c_str(), 0755);
    }
    if (::chown(folder.c_str(), kNobody, kNobody) != 0) {
      return ::testing::AssertionFailure() << "chown failed";
    }
  }
  ::chmod(folder.c_str(), 0500);
  if (!as_root) {
    return check() ? ::testing::AssertionSuccess()
                   : ::testing::AssertionFailure() << "check failed";
  }
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
    ::_exit(check() ? 0 : 1);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
    return ::testing::AssertionFailure() << "child did not finish";
  }
  if (WEXITSTATUS(status) == 2) return ::testing::AssertionFailure() << "could not drop root";
  return WEXITSTATUS(status) == 0 ? ::testing::AssertionSuccess()
                                  : ::testing::AssertionFailure() << "check failed as nobody";
}

}  // namespace elvano::testing
