// The file a support trace is appended to. It is made private (POSIX mode
// 0600; on Windows the access list of the data folders) and never reached
// through a link; anything but a regular file is refused without waiting on
// it (a FIFO with no reader, a device).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace elvano::platform {

class TraceFile {
 public:
  // Opens `path` (UTF-8) for appending, creating it when missing. Fails when
  // the last element is a link or reparse point, when it is not a regular
  // file, or when the system refuses; the error text names the path and the
  // system's reason.
  static Result<TraceFile> Open(const std::string& path);

  // Appends `bytes` at the end of the file in one write. False when the
  // system did not take all of them.
  bool Append(std::string_view bytes);

  TraceFile(TraceFile&& other) noexcept;
  TraceFile& operator=(TraceFile&& other) noexcept;
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;
  ~TraceFile();

 private:
  explicit TraceFile(std::intptr_t native) : native_(native) {}
  void close();

  std::intptr_t native_;  // a descriptor on POSIX, a HANDLE on Windows; -1 when closed
};

}  // namespace elvano::platform
