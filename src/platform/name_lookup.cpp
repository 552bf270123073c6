#include "platform/name_lookup.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace elvano::platform::lookup_detail {

std::optional<Outcome> RunWithin(std::function<Outcome()> lookup, Clock::time_point deadline) {
  // Shared with the lookup's thread, which may outlive this call.
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Outcome> outcome;
  };
  const auto shared = std::make_shared<Shared>();
  try {
    std::thread([shared, lookup] {
      Outcome outcome = lookup();
      const std::lock_guard<std::mutex> lock(shared->mutex);
      shared->outcome = std::move(outcome);
      shared->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the lookup on this one, bounded by the resolver's
    // own limits alone.
    return lookup();
  }
  std::unique_lock<std::mutex> lock(shared->mutex);
  if (!shared->done.wait_until(lock, deadline, [&shared] { return shared->outcome.has_value(); })) {
    return std::nullopt;
  }
  return std::move(shared->outcome);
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

}  // namespace elvano::platform::lookup_detail
