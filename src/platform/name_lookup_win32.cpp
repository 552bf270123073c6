// GetAddrInfoW, the lookup WinHTTP itself makes: the DNS client service keeps
// what it found, so WinHTTP's own lookup of a name found here comes from that
// cache and waits for no name server.
#include <winsock2.h>
// winsock2.h before windows.h.
#include <windows.h>
#include <ws2tcpip.h>

#include <optional>
#include <span>
#include <string>

#include "platform/name_lookup.h"
#include "platform/system_win32.h"
#include "platform/wide_win32.h"

namespace elvano::platform {

namespace lookup_detail {

namespace {

constexpr ResultCode kResultCodes[] = {
    {WSAHOST_NOT_FOUND, "WSAHOST_NOT_FOUND", Status::NoSuchName},
    {WSANO_DATA, "WSANO_DATA", Status::NoSuchName},
    {WSATRY_AGAIN, "WSATRY_AGAIN", Status::TryAgain},
    {WSANO_RECOVERY, "WSANO_RECOVERY", Status::Failed},
    {WSAETIMEDOUT, "WSAETIMEDOUT", Status::TimedOut},
    {WSANOTINITIALISED, "WSANOTINITIALISED", Status::Failed},
};

}  // namespace

std::span<const ResultCode> KnownResultCodes() { return kResultCodes; }

std::string ReasonOfGetAddrInfo(int code) {
  if (code == 0) return {};
  std::string reason =
      std::string(NameOfResultCode(code, "WSA error")) + " " + std::to_string(code);
  const std::string text = SystemErrorText(static_cast<DWORD>(code));
  if (!text.empty()) reason += ": " + text;
  return reason;
}

}  // namespace lookup_detail

namespace {

using lookup_detail::Clock;
using lookup_detail::Outcome;

// The DNS client waits 1 s for the first name server before it asks again or
// turns to the next (the first of its default query timeouts). WSATRY_AGAIN
// covers a name server that never answers as well as passing failures that
// come at once.
constexpr Clock::duration kShortestQueryWait = std::chrono::seconds(1);

// Winsock is loaded from the system folder at the first lookup, never at
// program start.
struct Winsock {
  decltype(&::WSAStartup) Startup = nullptr;
  decltype(&::GetAddrInfoW) GetAddrInfo = nullptr;
  decltype(&::FreeAddrInfoW) FreeAddrInfo = nullptr;
  decltype(&::GetNameInfoW) GetNameInfo = nullptr;
};

// The loaded library, or null when it cannot be loaded (the lookup then fails):
// Winsock 2.2 bound and started, once.
const Winsock* winsock() {
  static const std::optional<Winsock> loaded = []() -> std::optional<Winsock> {
    Winsock lib;
    WSADATA data;
    if (!BindSystemFunctions(L"ws2_32.dll", Binding{"WSAStartup", lib.Startup},
                             Binding{"GetAddrInfoW", lib.GetAddrInfo},
                             Binding{"FreeAddrInfoW", lib.FreeAddrInfo},
                             Binding{"GetNameInfoW", lib.GetNameInfo}) ||
        lib.Startup(MAKEWORD(2, 2), &data) != 0) {
      return std::nullopt;
    }
    return lib;
  }();
  return loaded ? &*loaded : nullptr;
}

Outcome lookUp(const std::wstring& host) {
  Outcome outcome;
  const Winsock* lib = winsock();
  if (lib == nullptr) {
    outcome.code = WSANOTINITIALISED;
    return outcome;
  }
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* found = nullptr;
  const Clock::time_point start = Clock::now();
  const int code = lib->GetAddrInfo(host.c_str(), nullptr, &hints, &found);
  outcome.took = Clock::now() - start;
  outcome.code = code;
  outcome.status = lookup_detail::StatusOfGetAddrInfo(code);
  for (const ADDRINFOW* entry = found; entry != nullptr; entry = entry->ai_next) {
    wchar_t text[NI_MAXHOST] = {};
    if (lib->GetNameInfo(entry->ai_addr, static_cast<socklen_t>(entry->ai_addrlen), text,
                         NI_MAXHOST, nullptr, 0, NI_NUMERICHOST) != 0) {
      continue;
    }
    lookup_detail::AddAddress(outcome.addresses, Narrow(text));
  }
  if (found != nullptr) lib->FreeAddrInfo(found);
  return outcome;
}

}  // namespace

namespace lookup_detail {

Outcome LookUpOnce(const std::string& host) { return lookUp(Widen(host)); }

Clock::duration ShortestQueryWaitHere() { return kShortestQueryWait; }

std::string ReasonOf(const Outcome& outcome) { return ReasonOfGetAddrInfo(outcome.code); }

}  // namespace lookup_detail

}  // namespace elvano::platform
