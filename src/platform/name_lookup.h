// The lookup of a host name through the system's resolver (getaddrinfo on
// POSIX, GetAddrInfoW on Windows), asked once per request and bounded by the
// request's deadline. Why a lookup failed is read from that one lookup: the
// name servers are never asked a second time to learn it, so a name server
// that does not answer costs one wait, not two.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace elvano::platform {

// What a lookup tells of a name: found; no such name (not temporary); a
// passing failure, such as no name server reachable (temporary); timed out
// (temporary and a timeout); or another failure.
enum class LookupAnswer { Found, NoSuchName, Passing, TimedOut, Failed };

struct NameLookup {
  LookupAnswer answer = LookupAnswer::Failed;
  // The addresses found, numeric ("192.0.2.7", "2001:db8::7"), in the order
  // the resolver gave them, each once.
  std::vector<std::string> addresses;
  // Why, for whoever supports the machine: the resolver's own result code
  // (getaddrinfo's EAI_* on POSIX, the WSA error on Windows; 0 when found or
  // given up at the deadline) and its name and text, e.g.
  // "EAI_NONAME: Name or service not known".
  int code = 0;
  std::string reason;
};

// Looks up `host`, a name (an address literal is found as itself). A lookup
// still running at `deadline` is given up: TimedOut, and the run goes on
// without waiting for it.
NameLookup LookUpName(const std::string& host, std::chrono::steady_clock::time_point deadline);

namespace lookup_detail {

using Clock = std::chrono::steady_clock;

// What the system's lookup call reported, in the kinds it tells apart.
enum class Status { Found, NoSuchName, TryAgain, TimedOut, Failed };

struct Outcome {
  Status status = Status::Failed;
  std::vector<std::string> addresses;
  Clock::duration took{};  // how long the call took
  int code = 0;            // the call's result code
  int error = 0;           // errno, when the code says a system call failed (POSIX)
};

// The name and text of a result code of the system's lookup call, as
// NameLookup::reason gives it.
std::string ReasonOfGetAddrInfo(int code);

// The answer of a finished lookup. The system reports a name server that
// cannot be reached and one that does not answer alike ("try again"); a
// failure of that kind after at least `shortest_wait`, the shortest time the
// resolver waits for one name server before it gives up on it, had a query
// time out: TimedOut. Sooner, nothing timed out: Passing.
LookupAnswer AnswerOf(Status status, Clock::duration took, Clock::duration shortest_wait);

// The status for a result code of the system's lookup call (getaddrinfo on
// POSIX, GetAddrInfoW on Windows).
Status StatusOfGetAddrInfo(int code);

// A result code of the system's lookup call that each half names: its code,
// name ("EAI_NONAME", "WSAHOST_NOT_FOUND") and the status it stands for.
struct ResultCode {
  int code;
  const char* name;
  Status status;
};
std::span<const ResultCode> KnownResultCodes();

// The name KnownResultCodes gives `code`, or `otherwise`.
const char* NameOfResultCode(int code, const char* otherwise);

// What each system's half does for LookUpName: the lookup itself, made once
// (on a thread that may outlive the call); the shortest time the resolver
// waits for one name server (read only after a "try again"); and the
// reason of an outcome, as NameLookup::reason gives it.
Outcome LookUpOnce(const std::string& host);
Clock::duration ShortestQueryWaitHere();
std::string ReasonOf(const Outcome& outcome);

// Adds the numeric text of an address the lookup found, unless empty or
// already there.
void AddAddress(std::vector<std::string>& addresses, std::string address);

#ifndef _WIN32
// The shortest time the resolver (glibc) waits for one answer before it turns
// to the next name server or gives up, with resolv.conf's `timeout` (seconds)
// and `servers` name servers: the first server is given `timeout`, server i
// (from 0) the timeout doubled i times shared among the servers, at least 1 s.
Clock::duration ShortestQueryWait(int timeout_seconds, int servers);
#endif

}  // namespace lookup_detail

}  // namespace elvano::platform
