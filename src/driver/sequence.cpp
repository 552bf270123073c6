#include "driver/sequence.h"

#include "platform/console.h"

namespace elvano::driver {

int RunSequence(RunContext&) {
  // Temporary until the registration steps are joined in.
  platform::Write(platform::Stream::Err, "registration is not available in this build yet\n");
  return 1;
}

}  // namespace elvano::driver
