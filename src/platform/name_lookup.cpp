#include "platform/name_lookup.h"

namespace elvano::platform::lookup_detail {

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
