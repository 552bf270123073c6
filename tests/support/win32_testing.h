// Helpers for the unit tests of the Windows platform files, run under Wine in
// CI: whether they run under Wine, a scratch folder, scoped environment
// variables and standard handles, and the path of this test program, started
// again as a child that does what its arguments say. Byte files:
// support/files.h.
#pragma once

#include <windows.h>

#include <filesystem>
#include <iterator>
#include <string>

#include "support/files.h"

namespace elvano::testing {

// True when the tests run under Wine rather than on Windows.
inline bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The path of this test program.
inline stdfs::path SelfPath() {
  wchar_t buffer[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(std::size(buffer)));
  return stdfs::path(std::wstring(buffer, n));
}

// A fresh folder under the temporary folder, removed with what it holds.
class ScratchFolder {
 public:
  ScratchFolder() {
    static int counter = 0;
    path_ = stdfs::temp_directory_path() /
            ("elvano-win32-test-" + std::to_string(GetCurrentProcessId()) + "-" +
             std::to_string(++counter));
    stdfs::remove_all(path_);
    stdfs::create_directories(path_);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    std::error_code ignored;
    stdfs::remove_all(path_, ignored);
  }
  const stdfs::path& path() const { return path_; }
  // The UTF-8 text of a path under the folder, as the platform layer takes it.
  std::string Utf8(const stdfs::path& relative = {}) const {
    const std::u8string text = (relative.empty() ? path_ : path_ / relative).u8string();
    return std::string(text.begin(), text.end());
  }

 private:
  stdfs::path path_;
};

// Sets an environment variable for the life of the object, then puts the old
// value back.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const wchar_t* name, const std::wstring& value) : name_(name) {
    wchar_t buffer[32768];
    const DWORD n = GetEnvironmentVariableW(name, buffer, static_cast<DWORD>(std::size(buffer)));
    had_ = n > 0;
    if (had_) old_.assign(buffer, n);
    SetEnvironmentVariableW(name, value.c_str());
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() { SetEnvironmentVariableW(name_, had_ ? old_.c_str() : nullptr); }

 private:
  const wchar_t* name_;
  std::wstring old_;
  bool had_ = false;
};

// Replaces a standard handle for the life of the object.
class ScopedStdHandle {
 public:
  ScopedStdHandle(DWORD which, HANDLE replacement) : which_(which), old_(GetStdHandle(which)) {
    SetStdHandle(which, replacement);
  }
  ScopedStdHandle(const ScopedStdHandle&) = delete;
  ScopedStdHandle& operator=(const ScopedStdHandle&) = delete;
  ~ScopedStdHandle() { SetStdHandle(which_, old_); }

 private:
  DWORD which_;
  HANDLE old_;
};

}  // namespace elvano::testing
