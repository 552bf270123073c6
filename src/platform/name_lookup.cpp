/*
 * Turns one lookup by the system's half into a NameLookup. The lookup runs under RunWithin, so the
 * caller waits no later than the deadline. A finished outcome is classed by its status and, for a
 * try-again, by how long it took against the resolver's shortest wait for one name server.
 */
#include "platform/name_lookup.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/run_within.h"

namespace elvano::platform {

NameLookup LookUpName(const std::string& host, std::chrono::steady_clock::time_point deadline) {
  using lookup_detail::Outcome;
  // The host is captured by copy because the lookup thread may outlive this call and the caller's
  // string.
  const std::optional<Outcome> outcome =
      RunWithin<Outcome>([host] { return lookup_detail::LookUpOnce(host); }, deadline);
  if (!outcome) return {LookupAnswer::TimedOut, {}, 0, "no answer by the request's deadline"};
  // The resolver's wait is read only after a try-again; no other status looks at it, so they get
  // zero.
  const lookup_detail::Clock::duration wait = outcome->status == lookup_detail::Status::TryAgain
                                                  ? lookup_detail::ShortestQueryWaitHere()
                                                  : lookup_detail::Clock::duration{};
  return {lookup_detail::AnswerOf(outcome->status, outcome->took, wait), outcome->addresses,
          outcome->code, lookup_detail::ReasonOf(*outcome)};
}

namespace lookup_detail {

Status StatusOfGetAddrInfo(int code) {
  if (code == 0) return Status::Found;
  // A code not in the table, including one this system does not define, counts as Failed.
  for (const ResultCode& known : KnownResultCodes()) {
    if (known.code == code) return known.status;
  }
  return Status::Failed;
}

const char* NameOfResultCode(int code, const char* otherwise) {
  for (const ResultCode& known : KnownResultCodes()) {
    if (known.code == code) return known.name;
  }
  return otherwise;
}

void AddAddress(std::vector<std::string>& addresses, std::string address) {
  // Empty text comes from an entry whose address could not be written as text, so it is dropped.
  if (!address.empty() &&
      std::find(addresses.begin(), addresses.end(), address) == addresses.end()) {
    addresses.push_back(std::move(address));
  }
}

LookupAnswer AnswerOf(Status status, Clock::duration took, Clock::duration shortest_wait) {
  switch (status) {
    case Status::Found:
      return LookupAnswer::Found;
    case Status::NoSuchName:
      return LookupAnswer::NoSuchName;
    case Status::TryAgain:
      // A tenth of slack: the resolver's clock and ours are read at slightly
      // different moments.
      return took >= shortest_wait - shortest_wait / 10 ? LookupAnswer::TimedOut
                                                        : LookupAnswer::Passing;
    case Status::TimedOut:
      return LookupAnswer::TimedOut;
    case Status::Failed:
      break;
  }
  return LookupAnswer::Failed;
}

}  // namespace lookup_detail

}  // namespace elvano::platform
