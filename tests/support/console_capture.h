// Test helpers (POSIX): the bytes written to standard output and standard
// error, and standard input fed from a pipe.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>

namespace elvano::testing {

// Sends standard output and standard error to temporary files until Stop().
class CapturedOutput {
 public:
  CapturedOutput() : out_(STDOUT_FILENO), err_(STDERR_FILENO) {}
  void Stop() {
    out = out_.Stop();
    err = err_.Stop();
  }

  std::string out;
  std::string err;

 private:
  class Redirect {
   public:
    explicit Redirect(int fd) : fd_(fd) {
      std::fflush(nullptr);
      file_ = std::tmpfile();
      saved_ = dup(fd_);
      dup2(fileno(file_), fd_);
    }
    ~Redirect() { Stop(); }
    std::string Stop() {
      std::string text;
      if (file_ == nullptr) return text;
      std::fflush(nullptr);
      dup2(saved_, fd_);
      close(saved_);
      std::rewind(file_);
      char buffer[512];
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) {
        text.append(buffer, n);
      }
      std::fclose(file_);
      file_ = nullptr;
      return text;
    }

   private:
    int fd_;
    int saved_ = -1;
    std::FILE* file_ = nullptr;
  };

  Redirect out_;
  Redirect err_;
};

// What standard output and standard error receive while `action` runs.
template <class Action>
std::pair<std::string, std::string> CaptureOutput(Action action) {
  CapturedOutput captured;
  action();
  captured.Stop();
  return {captured.out, captured.err};
}

// Standard input reads `content` from a pipe whose writing end is closed.
class StdinFromPipe {
 public:
  explicit StdinFromPipe(const std::string& content) {
    int fds[2] = {-1, -1};
    if (pipe(fds) != 0) return;
    // The whole content must fit in the pipe's buffer (64 KiB unless made larger).
    if (content.size() > 65536) fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(content.size()));
    const ssize_t written = write(fds[1], content.data(), content.size());
    (void)written;
    close(fds[1]);
    saved_ = dup(STDIN_FILENO);
    dup2(fds[0], STDIN_FILENO);
    close(fds[0]);
  }
  ~StdinFromPipe() {
    dup2(saved_, STDIN_FILENO);
    close(saved_);
  }
  StdinFromPipe(const StdinFromPipe&) = delete;
  StdinFromPipe& operator=(const StdinFromPipe&) = delete;

  // Everything still unread.
  static std::string Rest() {
    std::string rest;
    char buffer[256];
    for (ssize_t n; (n = read(STDIN_FILENO, buffer, sizeof buffer)) > 0;) {
      rest.append(buffer, static_cast<std::size_t>(n));
    }
    return rest;
  }

 private:
  int saved_ = -1;
};

}  // namespace elvano::testing
