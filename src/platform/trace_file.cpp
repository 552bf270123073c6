// What both systems share: moving and closing the held file.
#include "platform/trace_file.h"

#include <utility>

namespace elvano::platform {

TraceFile::TraceFile(TraceFile&& other) noexcept : native_(std::exchange(other.native_, -1)) {}

TraceFile& TraceFile::operator=(TraceFile&& other) noexcept {
  if (this != &other) {
    close();
    native_ = std::exchange(other.native_, -1);
  }
  return *this;
}

TraceFile::~TraceFile() { close(); }

}  // namespace elvano::platform
