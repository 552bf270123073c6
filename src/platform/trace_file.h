// The file a support trace is appended to. It is made private (POSIX mode
// 0600; on Windows the access list of the data folders) and never reached
// through a link; anything but a regular file is refused without waiting on
// it (a FIFO with no reader, a device).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace elvano::platform {

// Places a trace is never written to, compared by what they are (device and
// inode; volume and file index), not by how their paths are spelled.
struct TraceKeptOff {
  std::vector<std::string> files;    // the trace is none of these (the configuration read)
  std::vector<std::string> folders;  // nor is it in these (the data folder)
};

// The codes of TraceFile::Open's failures; the detail names the path and
// the reason.
//
// The path is no place for a trace: kept off, a link, not a regular file, or
// not ours.
inline constexpr char kTraceFileRefused[] = "TRACE_FILE_REFUSED";
// The system refused an operation on it.
inline constexpr char kTraceFileError[] = "TRACE_FILE_ERROR";

class TraceFile {
 public:
  // Opens `path` (UTF-8) for appending, creating it when missing. Fails when
  // the last element is a link or reparse point, when it is not a regular
  // file, when an existing file is not ours (POSIX: its owner is not the
  // effective user) or has another link, when it is or would be one of
  // `kept_off.files` or lies in one of `kept_off.folders` (a missing one: where
  // it would be made) (kTraceFileRefused), or when the system refuses
  // (kTraceFileError). An existing file is made private before anything is
  // written to it.
  static Result<TraceFile> Open(const std::string& path, const TraceKeptOff& kept_off = {});

  // Appends `bytes` at the end of the file in one write, whole or not at all:
  // when the system takes only part of them, the file is cut back to where it
  // ended. An existing file whose last line was cut is given a line end
  // first. False when the bytes did not all go out.
  bool Append(std::string_view bytes);

  TraceFile(TraceFile&& other) noexcept;
  TraceFile& operator=(TraceFile&& other) noexcept;
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;
  ~TraceFile();

 private:
  TraceFile(std::intptr_t native, bool line_end_owed)
      : native_(native), line_end_owed_(line_end_owed) {}
  // The system's half of Append: one write of `bytes` at the end of the open
  // file, cut back when only part of them went out. True when all did.
  bool appendWhole(std::string_view bytes);
  void close();

  std::intptr_t native_;  // a descriptor on POSIX, a HANDLE on Windows; -1 when closed
  bool line_end_owed_;    // the file does not end with a line end yet
};

}  // namespace elvano::platform
