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

#include "platform/name_lookup.h"
#include "platform/run_within.h"

namespace elvano::platform {

namespace lookup_detail {

Status StatusOfGetAddrInfo(int code) {
  switch (code) {
    case 0:
      return Status::Found;
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
      return Status::NoSuchName;
    case EAI_AGAIN:
      return Status::TryAgain;
    default:
      return Status::Failed;
  }
}

std::string ReasonOfGetAddrInfo(int code) {
  if (code == 0) return {};
  const char* name = nullptr;
  switch (code) {
    case EAI_NONAME:
      name = "EAI_NONAME";
      break;
#ifdef EAI_NODATA
    case EAI_NODATA:
      name = "EAI_NODATA";
      break;
#endif
    case EAI_AGAIN:
      name = "EAI_AGAIN";
      break;
    case EAI_FAIL:
      name = "EAI_FAIL";
      break;
    case EAI_FAMILY:
      name = "EAI_FAMILY";
      break;
    case EAI_MEMORY:
      name = "EAI_MEMORY";
      break;
    case EAI_SERVICE:
      name = "EAI_SERVICE";
      break;
    case EAI_SYSTEM:
      name = "EAI_SYSTEM";
      break;
    default:
      name = "EAI_?";
      break;
  }
  return std::string(name) + ": " + gai_strerror(code);
}

Clock::duration ShortestQueryWait(int timeout_seconds, int servers) {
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
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const Clock::time_point start = Clock::now();
  const int code = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  const int error = errno;
  Outcome outcome;
  outcome.took = Clock::now() - start;
  outcome.code = code;
  if (code == EAI_SYSTEM) outcome.error = error;
  outcome.status = lookup_detail::StatusOfGetAddrInfo(code);
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    std::string text = numeric(*entry);
    if (!text.empty() && std::find(outcome.addresses.begin(), outcome.addresses.end(), text) ==
                             outcome.addresses.end()) {
      outcome.addresses.push_back(std::move(text));
    }
  }
  if (found != nullptr) freeaddrinfo(found);
  return outcome;
}

// The shortest wait for one name server that the resolver's settings
// (resolv.conf, RES_OPTIONS) give, read as getaddrinfo reads them.
Clock::duration resolverWait() {
  struct __res_state state {};
  if (res_ninit(&state) != 0) return lookup_detail::ShortestQueryWait(RES_TIMEOUT, 1);
  const Clock::duration wait = lookup_detail::ShortestQueryWait(state.retrans, state.nscount);
  res_nclose(&state);
  return wait;
}

}  // namespace

NameLookup LookUpName(const std::string& host, std::chrono::steady_clock::time_point deadline) {
  const std::optional<Outcome> outcome =
      RunWithin<lookup_detail::Outcome>([host] { return lookUp(host); }, deadline);
  if (!outcome) return {LookupAnswer::TimedOut, {}, 0, "no answer by the request's deadline"};
  const Clock::duration wait =
      outcome->status == lookup_detail::Status::TryAgain ? resolverWait() : Clock::duration{};
  std::string reason = lookup_detail::ReasonOfGetAddrInfo(outcome->code);
  if (outcome->error != 0) reason += std::string(" (") + std::strerror(outcome->error) + ")";
  return {lookup_detail::AnswerOf(outcome->status, outcome->took, wait), outcome->addresses,
          outcome->code, std::move(reason)};
}

}  // namespace elvano::platform
