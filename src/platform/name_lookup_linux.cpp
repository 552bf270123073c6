// getaddrinfo, which follows the system's name service order (hosts file,
// name servers, ...) as every other program of the machine does.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <string>

#include "platform/name_lookup.h"

namespace elvano::platform {

namespace lookup_detail {

namespace {

// EAI_AGAIN is the only try-again code. No code here maps straight to TimedOut: AnswerOf later
// splits a try-again into Passing or TimedOut by how long it took.
constexpr ResultCode kResultCodes[] = {
    {EAI_NONAME, "EAI_NONAME", Status::NoSuchName},
#ifdef EAI_NODATA
    {EAI_NODATA, "EAI_NODATA", Status::NoSuchName},
#endif
    {EAI_AGAIN, "EAI_AGAIN", Status::TryAgain},     {EAI_FAIL, "EAI_FAIL", Status::Failed},
    {EAI_FAMILY, "EAI_FAMILY", Status::Failed},     {EAI_MEMORY, "EAI_MEMORY", Status::Failed},
    {EAI_SERVICE, "EAI_SERVICE", Status::Failed},   {EAI_SYSTEM, "EAI_SYSTEM", Status::Failed},
};

}  // namespace

std::span<const ResultCode> KnownResultCodes() { return kResultCodes; }

std::string ReasonOfGetAddrInfo(int code) {
  // Success has no reason. An unlisted code is shown under the name EAI_? with gai_strerror's
  // text.
  if (code == 0) return {};
  return std::string(NameOfResultCode(code, "EAI_?")) + ": " + gai_strerror(code);
}

Clock::duration ShortestQueryWait(int timeout_seconds, int servers) {
  // A timeout below 1 s counts as 1 s, and the server count is held to 1..16. Trace with timeout 3
  // and 3 servers: server 0 gets 3, server 1 gets (3<<1)/3 = 2 and server 2 gets (3<<2)/3 = 4, so
  // the result is 2 s.
  const int timeout = std::max(timeout_seconds, 1);
  servers = std::clamp(servers, 1, 16);
  int shortest = timeout;
  for (int i = 1; i < servers; ++i) {
    shortest = std::min(shortest, std::max(1, (timeout << i) / servers));
  }
  return std::chrono::seconds(shortest);
}

}  // namespace lookup_detail

namespace {

using lookup_detail::Clock;
using lookup_detail::Outcome;

// The numeric text of one address, or empty for another family.
std::string numeric(const addrinfo& entry) {
  // INET6_ADDRSTRLEN fits the text of either family. A failed conversion gives empty text, which
  // AddAddress skips.
  char text[INET6_ADDRSTRLEN] = {};
  const void* address = nullptr;
  if (entry.ai_family == AF_INET) {
    address = &reinterpret_cast<const sockaddr_in*>(entry.ai_addr)->sin_addr;
  } else if (entry.ai_family == AF_INET6) {
    address = &reinterpret_cast<const sockaddr_in6*>(entry.ai_addr)->sin6_addr;
  } else {
    return {};
  }
  if (inet_ntop(entry.ai_family, address, text, sizeof text) == nullptr) return {};
  return text;
}

Outcome lookUp(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // AF_UNSPEC asks for IPv4 and IPv6 alike. Fixing the socket type keeps getaddrinfo from
  // repeating each address once per socket type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const Clock::time_point start = Clock::now();
  const int code = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  // errno is saved at once, before later calls can change it. It is kept only for EAI_SYSTEM,
  // where it holds the cause.
  const int error = errno;
  Outcome outcome;
  outcome.took = Clock::now() - start;
  outcome.code = code;
  if (code == EAI_SYSTEM) outcome.error = error;
  outcome.status = lookup_detail::StatusOfGetAddrInfo(code);
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    lookup_detail::AddAddress(outcome.addresses, numeric(*entry));
  }
  if (found != nullptr) freeaddrinfo(found);
  return outcome;
}

// The shortest wait for one name server that the resolver's settings
// (resolv.conf, RES_OPTIONS) give, read as getaddrinfo reads them.
Clock::duration resolverWait() {
  struct __res_state state {};
  // When the settings cannot be read, the resolver's built-in timeout with one server is used. The
  // state is closed only after a successful init.
  if (res_ninit(&state) != 0) return lookup_detail::ShortestQueryWait(RES_TIMEOUT, 1);
  const Clock::duration wait = lookup_detail::ShortestQueryWait(state.retrans, state.nscount);
  res_nclose(&state);
  return wait;
}

}  // namespace

namespace lookup_detail {

Outcome LookUpOnce(const std::string& host) { return lookUp(host); }

Clock::duration ShortestQueryWaitHere() { return resolverWait(); }

std::string ReasonOf(const Outcome& outcome) {
  std::string reason = ReasonOfGetAddrInfo(outcome.code);
  if (outcome.error != 0) reason += std::string(" (") + std::strerror(outcome.error) + ")";
  return reason;
}

}  // namespace lookup_detail

}  // namespace elvano::platform
