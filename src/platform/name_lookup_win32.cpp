// GetAddrInfoW, the lookup WinHTTP itself makes: the DNS client service keeps
// what it found, so WinHTTP's own lookup of a name found here comes from that
// cache and waits for no name server.
#include <winsock2.h>
// winsock2.h before windows.h.
#include <windows.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <optional>

#include "platform/name_lookup.h"
#include "platform/run_within.h"
#include "platform/wide_win32.h"

namespace elvano::platform {

namespace lookup_detail {

Status StatusOfGetAddrInfo(int code) {
  switch (code) {
    case 0:
      return Status::Found;
    case WSAHOST_NOT_FOUND:
    case WSANO_DATA:
      return Status::NoSuchName;
    case WSATRY_AGAIN:
      return Status::TryAgain;
    case WSAETIMEDOUT:
      return Status::TimedOut;
    default:
      return Status::Failed;
  }
}

std::string ReasonOfGetAddrInfo(int code) {
  if (code == 0) return {};
  const char* name = "WSA error";
  switch (code) {
    case WSAHOST_NOT_FOUND:
      name = "WSAHOST_NOT_FOUND";
      break;
    case WSANO_DATA:
      name = "WSANO_DATA";
      break;
    case WSATRY_AGAIN:
      name = "WSATRY_AGAIN";
      break;
    case WSANO_RECOVERY:
      name = "WSANO_RECOVERY";
      break;
    case WSAETIMEDOUT:
      name = "WSAETIMEDOUT";
      break;
    case WSANOTINITIALISED:
      name = "WSANOTINITIALISED";
      break;
    default:
      break;
  }
  std::string reason = std::string(name) + " " + std::to_string(code);
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length > 0 && text != nullptr) {
    std::wstring message(text, length);
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' ||
                                message.back() == L' ' || message.back() == L'.')) {
      message.pop_back();
    }
    if (!message.empty()) reason += ": " + Narrow(message);
  }
  if (text != nullptr) LocalFree(text);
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

template <class Function>
bool bind(HMODULE module, const char* name, Function& function) {
  function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  return function != nullptr;
}

std::optional<Winsock> loadWinsock() {
  HMODULE ws2 = LoadLibraryExW(L"ws2_32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (ws2 == nullptr) return std::nullopt;
  Winsock lib;
  if (!bind(ws2, "WSAStartup", lib.Startup) || !bind(ws2, "GetAddrInfoW", lib.GetAddrInfo) ||
      !bind(ws2, "FreeAddrInfoW", lib.FreeAddrInfo) ||
      !bind(ws2, "GetNameInfoW", lib.GetNameInfo)) {
    return std::nullopt;
  }
  WSADATA data;
  if (lib.Startup(MAKEWORD(2, 2), &data) != 0) return std::nullopt;
  return lib;
}

// The loaded library, or null when it cannot be loaded (the lookup then fails).
const Winsock* winsock() {
  static const std::optional<Winsock> loaded = loadWinsock();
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
    std::string address = Narrow(text);
    if (std::find(outcome.addresses.begin(), outcome.addresses.end(), address) ==
        outcome.addresses.end()) {
      outcome.addresses.push_back(std::move(address));
    }
  }
  if (found != nullptr) lib->FreeAddrInfo(found);
  return outcome;
}

}  // namespace

NameLookup LookUpName(const std::string& host, std::chrono::steady_clock::time_point deadline) {
  const std::wstring wide = Widen(host);
  const std::optional<Outcome> outcome =
      RunWithin<lookup_detail::Outcome>([wide] { return lookUp(wide); }, deadline);
  if (!outcome) return {LookupAnswer::TimedOut, {}, 0, "no answer by the request's deadline"};
  return {lookup_detail::AnswerOf(outcome->status, outcome->took, kShortestQueryWait),
          outcome->addresses, outcome->code, lookup_detail::ReasonOfGetAddrInfo(outcome->code)};
}

}  // namespace elvano::platform
