/*
 * Runs a program named only by its bare name and collects its standard output, standard error and
 * exit code. findProgram looks the name up in the absolute folders of PATH under the PATHEXT
 * names, and refuses to go on when the current folder holds a different file of that name.
 * RunProgram then builds a quoted command line and gives the child two pipes and NUL as its only
 * inherited handles. It also passes an environment without the withheld variables. Both pipes are
 * drained at once until the child closes them, and only then is its exit awaited.
 */
#include <windows.h>

#include <cwctype>
#include <optional>
#include <string_view>
#include <thread>

#include "platform/env.h"
#include "platform/process.h"
#include "platform/system_win32.h"
#include "platform/wide_win32.h"

namespace elvano::platform {
namespace {

// Owns one HANDLE. INVALID_HANDLE_VALUE is stored as null, so a single `get()` test covers both
// failure values that Win32 calls return.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  // Closes any handle held first, so an API that writes a new one through this pointer never leaks
  // the old one.
  HANDLE* out() {
    reset();
    return &h_;
  }
  void reset() {
    if (h_) ::CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

// The variable's value, or `otherwise` when it is unset or empty.
std::wstring environmentVariable(const char* name, std::wstring_view otherwise) {
  const std::optional<std::string> value = GetEnv(name);
  return value && !value->empty() ? Widen(*value) : std::wstring(otherwise);
}

// Splits a semicolon list, drops the quotes around a part and skips empty parts. For example,
// `a;;"b c";` gives {`a`, `b c`}, so later code may rely on no part being empty.
std::vector<std::wstring> split(std::wstring_view text) {
  std::vector<std::wstring> parts;
  while (!text.empty()) {
    const std::size_t semicolon = text.find(L';');
    std::wstring_view part = text.substr(0, semicolon);
    if (part.size() >= 2 && part.front() == L'"' && part.back() == L'"') {
      part = part.substr(1, part.size() - 2);
    }
    if (!part.empty()) parts.emplace_back(part);
    if (semicolon == std::wstring_view::npos) break;
    text.remove_prefix(semicolon + 1);
  }
  return parts;
}

// "C:\..." or "\\server\share\...": a folder that does not depend on the
// current folder or drive.
bool isAbsolute(std::wstring_view dir) {
  const auto sep = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  // `C:x` is left out on purpose, because it is relative to the current folder of drive C.
  if (dir.size() >= 3 && std::iswalpha(dir[0]) && dir[1] == L':' && sep(dir[2])) return true;
  return dir.size() >= 2 && sep(dir[0]) && sep(dir[1]);
}

bool isFile(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool equalIgnoringCase(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Whether two paths name the very same file (same volume and file index).
bool sameFile(const std::wstring& a, const std::wstring& b) {
  const auto id = [](const std::wstring& path) -> std::optional<BY_HANDLE_FILE_INFORMATION> {
    Handle file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION data{};
    // A path that cannot be opened has no identity; FILE_FLAG_BACKUP_SEMANTICS lets folders be
    // opened as well.
    if (!file.get() || !::GetFileInformationByHandle(file.get(), &data)) return std::nullopt;
    return data;
  };
  const auto ia = id(a);
  const auto ib = id(b);
  if (ia && ib) {
    return ia->dwVolumeSerialNumber == ib->dwVolumeSerialNumber &&
           ia->nFileIndexHigh == ib->nFileIndexHigh && ia->nFileIndexLow == ib->nFileIndexLow;
  }
  // When either file cannot be identified, the paths themselves are compared without regard to
  // case.
  return equalIgnoringCase(a, b);
}

// The names a program is looked for under in one folder, in order: the name
// itself when it already ends with one of the extensions, then the name with
// each extension.
std::vector<std::wstring> candidateNames(const std::wstring& name) {
  std::vector<std::wstring> extensions =
      split(environmentVariable("PATHEXT", L".COM;.EXE;.BAT;.CMD"));
  std::vector<std::wstring> names;
  for (std::wstring& ext : extensions) {
    // front() is safe because split never yields an empty part; an entry `EXE` becomes `.EXE`.
    if (ext.front() != L'.') ext.insert(0, 1, L'.');
    // The comparison is strict, so a name that is nothing but an extension, such as `.EXE`, is not
    // taken as already having one. For example, `tool.exe` gives {`tool.exe`, `tool.exe.COM`,
    // `tool.exe.EXE`, …}.
    if (name.size() > ext.size() &&
        equalIgnoringCase(std::wstring_view(name).substr(name.size() - ext.size()), ext)) {
      names.insert(names.begin(), name);
      break;
    }
  }
  for (const std::wstring& ext : extensions) names.push_back(name + ext);
  return names;
}

std::optional<std::wstring> findIn(const std::wstring& dir,
                                   const std::vector<std::wstring>& names) {
  std::wstring base = dir;
  // back() is safe: dir comes from split, or from a current folder that was checked to be
  // non-empty.
  if (base.back() != L'\\' && base.back() != L'/') base += L'\\';
  for (const std::wstring& name : names) {
    if (isFile(base + name)) return base + name;
  }
  return std::nullopt;
}

Result<std::wstring> findProgram(const std::wstring& name) {
  const std::vector<std::wstring> names = candidateNames(name);
  std::optional<std::wstring> found;
  for (const std::wstring& dir : split(environmentVariable("PATH", L""))) {
    if (!isAbsolute(dir)) continue;  // never the current folder, nor one relative to it
    // The first folder in PATH order that holds any candidate wins; within that folder,
    // candidateNames order decides.
    if ((found = findIn(dir, names))) break;
  }
  if (!found) return Fail(kProgramFailed, "program " + Narrow(name) + " not found in PATH");

  std::wstring cwd(MAX_PATH, L'\0');
  DWORD n = ::GetCurrentDirectoryW(static_cast<DWORD>(cwd.size()), cwd.data());
  // When the buffer is too small, the call returns the size needed including the terminator. On
  // success it returns the length without it, so n equal to the size still means the buffer was
  // too small.
  if (n >= cwd.size()) {
    cwd.resize(n);
    n = ::GetCurrentDirectoryW(static_cast<DWORD>(cwd.size()), cwd.data());
  }
  if (n == 0 || n >= cwd.size()) return Fail(kProgramFailed, "cannot read the current folder");
  cwd.resize(n);
  // A different file of the same name in the current folder fails the run, because other lookups
  // could pick that file over the one found here.
  if (const auto here = findIn(cwd, names); here && !sameFile(*here, *found)) {
    return Fail(kProgramFailed,
                "a program " + Narrow(name) + " in the current folder shadows " + Narrow(*found));
  }
  return *found;
}

// Quotes one argument so that the usual command-line parsing gives it back as is.
void appendQuoted(std::wstring& line, const std::wstring& arg) {
  // An argument with no blank or quote goes in bare; an empty one still gets quoted as `""` so
  // that it stays an argument.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal except before a quote. There they are doubled and one more escapes
    // the quote, so `a\"b` becomes `a\\\"b`.
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  // Trailing backslashes are doubled so the closing quote is not escaped: `C:\my dir\` becomes
  // `"C:\my dir\\"`.
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// Stops when ReadFile fails, which happens once every write end is closed, or when it reads zero
// bytes.
void readAll(HANDLE pipe, std::string& sink) {
  char buffer[16384];
  DWORD n = 0;
  while (::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) sink.append(buffer, n);
}

// This process's environment block less the variables a child never
// inherits; names compare without regard to case, as Windows compares them.
std::wstring childEnvironment() {
  std::wstring block;
  wchar_t* const strings = ::GetEnvironmentStringsW();
  if (strings == nullptr) return block;
  for (const wchar_t* entry = strings; *entry != L'\0';) {
    const std::wstring_view text(entry);
    // The entry pointer moves past the terminator before filtering, so a withheld entry is skipped
    // cleanly.
    entry += text.size() + 1;
    // A name may start with "=" (the current folder of each drive: "=C:=C:\...").
    const std::wstring_view name = text.substr(0, text.find(L'=', 1));
    bool withheld = false;
    for (const char* variable : kWithheldVariables) {
      withheld = withheld || equalIgnoringCase(name, Widen(variable));
    }
    if (!withheld) block.append(text).push_back(L'\0');
  }
  ::FreeEnvironmentStringsW(strings);
  block.push_back(L'\0');  // an empty block still needs its two ends
  if (block.size() == 1) block.push_back(L'\0');
  return block;
}

std::string lastError(const std::string& what) { return FailedWithError(what, ::GetLastError()); }

}  // namespace

Result<ProcessOutput> RunProgram(const std::string& name, const std::vector<std::string>& args) {
  // Any folder, drive or separator character is refused, so only the PATH search can choose the
  // file.
  if (name.empty() || name.find_first_of("/\\:") != std::string::npos) {
    return Fail(kProgramFailed, "a program is run by its bare name");
  }
  const auto path = findProgram(Widen(name));
  if (!path) return path.failure();

  // The path is quoted without escaping, since a Windows path cannot contain a quote.
  std::wstring command_line = L"\"" + path.value() + L"\"";
  for (const std::string& arg : args) {
    command_line += L' ';
    appendQuoted(command_line, Widen(arg));
  }

  // The pipes are created inheritable, and the read ends are then made non-inheritable so that
  // only the parent holds them.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle out_read, out_write, err_read, err_write;
  if (!::CreatePipe(out_read.out(), out_write.out(), &inheritable, 0) ||
      !::CreatePipe(err_read.out(), err_write.out(), &inheritable, 0)) {
    return Fail(kProgramFailed, lastError("CreatePipe"));
  }
  ::SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(err_read.get(), HANDLE_FLAG_INHERIT, 0);
  Handle null_input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inheritable, OPEN_EXISTING, 0, nullptr));
  if (!null_input.get()) return Fail(kProgramFailed, lastError("opening NUL"));

  // The child inherits these three handles and no other.
  HANDLE inherited[] = {null_input.get(), out_write.get(), err_write.get()};
  // This first call only asks for the size of the list, and its failure is expected.
  SIZE_T list_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<unsigned char> list_storage(list_size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_storage.data());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &list_size)) {
    return Fail(kProgramFailed, lastError("InitializeProcThreadAttributeList"));
  }
  // Once initialisation succeeded, the list is deleted on every return path below.
  struct ListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~ListGuard() { ::DeleteProcThreadAttributeList(list); }
  } list_guard{attributes};
  if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof inherited, nullptr, nullptr)) {
    return Fail(kProgramFailed, lastError("UpdateProcThreadAttribute"));
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null_input.get();
  startup.StartupInfo.hStdOutput = out_write.get();
  startup.StartupInfo.hStdError = err_write.get();
  startup.lpAttributeList = attributes;
  std::wstring environment = childEnvironment();
  PROCESS_INFORMATION process{};
  // bInheritHandles must be TRUE for the handle list to take effect, and the list narrows
  // inheritance to the three handles. The wide environment block needs CREATE_UNICODE_ENVIRONMENT,
  // and command_line is passed as a mutable buffer because CreateProcessW may write to it.
  if (!::CreateProcessW(path.value().c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
                        environment.data(), nullptr, &startup.StartupInfo, &process)) {
    return Fail(kProgramFailed, lastError("CreateProcessW"));
  }
  // Owns the process handle; the thread handle is not needed and is closed at once.
  Handle process_handle(process.hProcess);
  ::CloseHandle(process.hThread);
  // Only the child holds the write ends now: the reads end when it does.
  out_write.reset();
  err_write.reset();
  // The child has its own copy of NUL, so the parent's copy is closed along with the write ends.
  null_input.reset();

  ProcessOutput result;
  // Standard error is drained on a second thread. Otherwise a child blocked writing a full stderr
  // pipe would never close stdout, and this thread would wait forever. The thread is joined before
  // result is used or goes out of scope.
  std::thread err_reader([&] { readAll(err_read.get(), result.err); });
  readAll(out_read.get(), result.out);
  err_reader.join();

  DWORD exit_code = 0;
  // This is reached only after both pipes have closed, so the wait usually returns at once; it
  // still blocks if the child keeps running after closing its output.
  if (::WaitForSingleObject(process_handle.get(), INFINITE) != WAIT_OBJECT_0 ||
      !::GetExitCodeProcess(process_handle.get(), &exit_code)) {
    return Fail(kProgramFailed, lastError("waiting for " + name));
  }
  result.exit_code = static_cast<int>(exit_code);
  return result;
}

}  // namespace elvano::platform
