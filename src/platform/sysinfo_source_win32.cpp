/*
 * Implements WindowsHostSource with Win32 calls, converting UTF-16 text to UTF-8. Each method
 * acquires what it needs and releases it before returning, so the object keeps no state. Registry
 * reads go through RegistryKey, which opens the 64-bit HKLM view and closes the key on scope exit,
 * and narrowToNul then cuts the text at its first NUL. The version comes from RtlGetVersion,
 * looked up in ntdll at run time through BindFunction, and Run forwards to RunProgram.
 */
#include <windows.h>

#include <bit>
#include <string_view>

#include "platform/hostname.h"
#include "platform/sysinfo_source.h"
#include "platform/system_win32.h"
#include "platform/wide_win32.h"

namespace elvano::platform {
namespace {

// Pins the sizes the code writes into dwLength and dwOSVersionInfoSize, so a mismatched header
// fails the build.
static_assert(sizeof(MEMORYSTATUSEX) == 64);
static_assert(sizeof(RTL_OSVERSIONINFOEXW) == 284);

// UTF-8 form of the text up to its first NUL.
std::string narrowToNul(std::wstring_view text) { return Narrow(text.substr(0, text.find(L'\0'))); }

// Copying is deleted so that the handle is closed exactly once. get() returns null when the open
// failed, and callers must check it before querying.
class RegistryKey {
 public:
  // HKEY_LOCAL_MACHINE\<path>, 64-bit view also from a 32-bit process.
  explicit RegistryKey(const std::wstring& path) {
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key_) !=
        ERROR_SUCCESS) {
      // The output parameter is not relied on after a failure; null marks the failure for get()
      // and for the destructor.
      key_ = nullptr;
    }
  }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  ~RegistryKey() {
    if (key_) ::RegCloseKey(key_);
  }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

class WindowsSource final : public WindowsHostSource {
 public:
  std::optional<std::uint64_t> TotalPhysicalMemory() override {
    MEMORYSTATUSEX status{};
    // GlobalMemoryStatusEx requires dwLength to be set to the structure size before the call.
    status.dwLength = sizeof status;
    if (!::GlobalMemoryStatusEx(&status)) return std::nullopt;
    return status.ullTotalPhys;
  }

  std::optional<std::string> PhysicalDnsHostname() override { return HostName(); }

  std::optional<std::uint32_t> AffinityProcessorCount() override {
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask) ||
        process_mask == 0) {
      return std::nullopt;
    }
    // Counts the set bits; for example, mask 0b1011 gives 3. A zero mask was already turned into
    // nullopt above.
    return static_cast<std::uint32_t>(std::popcount(process_mask));
  }

  std::uint32_t SystemProcessorCount() override {
    SYSTEM_INFO data{};
    ::GetSystemInfo(&data);
    return data.dwNumberOfProcessors;
  }

  std::optional<WindowsVersion> RtlVersion() override {
    LONG(WINAPI * rtl_get_version)(RTL_OSVERSIONINFOEXW*) = nullptr;
    // GetModuleHandleW only finds ntdll, which is already loaded, so nothing is loaded or freed
    // here. A missing export gives nullopt.
    if (!BindFunction(::GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion", rtl_get_version)) {
      return std::nullopt;
    }
    RTL_OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof info;
    // RtlGetVersion returns an NTSTATUS, and any value other than 0 (success) is treated as a
    // failure.
    if (rtl_get_version(&info) != 0) return std::nullopt;
    return WindowsVersion{info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber,
                          info.wProductType};
  }

  Result<std::string> RegistryString(const std::string& key_path,
                                     const std::string& value) override {
    RegistryKey key(Widen(key_path));
    if (!key.get()) return Fail(kRegistryError, "cannot open HKLM\\" + key_path);
    const std::wstring name = Widen(value);
    // The value is read in two queries, size first and then data. If the value grows in between,
    // the data read reports ERROR_MORE_DATA and the loop retries, up to four attempts in all.
    for (int attempt = 0; attempt < 4; ++attempt) {
      DWORD size = 0;
      LSTATUS status =
          ::RegQueryValueExW(key.get(), name.c_str(), nullptr, nullptr, nullptr, &size);
      if (status != ERROR_SUCCESS)
        return Fail(kRegistryError, FailedWithError("reading the size of " + value, status));
      // One more character, so that an odd size or a missing NUL still fits.
      std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
      // bytes is the buffer size going in and the count written coming out. For example, a
      // reported size of 10 bytes gives 6 wide characters, so 12 bytes are offered.
      DWORD bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
      status = ::RegQueryValueExW(key.get(), name.c_str(), nullptr, nullptr,
                                  reinterpret_cast<BYTE*>(text.data()), &bytes);
      if (status == ERROR_MORE_DATA) continue;  // the value grew in between
      if (status != ERROR_SUCCESS)
        return Fail(kRegistryError, FailedWithError("reading " + value, status));
      // Dividing by sizeof(wchar_t) drops an odd trailing byte, and narrowToNul cuts at the first
      // NUL, so a stored terminator never reaches the result.
      return narrowToNul(std::wstring_view(text.data(), bytes / sizeof(wchar_t)));
    }
    return Fail(kRegistryError, "reading " + value + " did not settle");
  }

  Result<std::string> MachineGuid() override {
    RegistryKey key(L"SOFTWARE\\Microsoft\\Cryptography");
    if (!key.get())
      return Fail(kRegistryError, "cannot open HKLM\\SOFTWARE\\Microsoft\\Cryptography");
    // The buffer holds 37 wide characters, enough for 36 GUID characters and a NUL. A longer value
    // makes RegQueryValueExW return ERROR_MORE_DATA, which is reported as a registry error.
    wchar_t text[37] = {};
    static_assert(sizeof text == 74);
    DWORD bytes = sizeof text;
    const LSTATUS status = ::RegQueryValueExW(key.get(), L"MachineGuid", nullptr, nullptr,
                                              reinterpret_cast<BYTE*>(text), &bytes);
    if (status != ERROR_SUCCESS)
      return Fail(kRegistryError, FailedWithError("reading MachineGuid", status));
    return narrowToNul(std::wstring_view(text, bytes / sizeof(wchar_t)));
  }

  Result<ProcessOutput> Run(const std::string& name,
                            const std::vector<std::string>& args) override {
    return RunProgram(name, args);
  }
};

}  // namespace

// Each call returns a new, independent source.
std::unique_ptr<NativeHostSource> MakeHostSource() { return std::make_unique<WindowsSource>(); }

}  // namespace elvano::platform
