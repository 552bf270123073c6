// Console output: the colour decision and unbuffered writes of whole lines.
#pragma once

#include <string_view>

namespace elvano::platform {

enum class Stream { Out, Err };

// Decided once at start. Windows: setting standard output's console mode to 7
// (processed output, wrap, virtual-terminal processing) succeeds. POSIX:
// standard output is a terminal.
bool EnableColor();

// First thing at start: descriptors 0, 1 and 2 are made open (on /dev/null
// when closed), so that no file the run opens later takes a standard stream's
// place and receives what is printed. False when one is closed and /dev/null
// cannot be opened. Windows: true, nothing to do (a handle is never given out
// in a standard stream's place, and the C runtime keeps its descriptors 0-2
// reserved even when no handle stands behind them).
bool OpenStandardStreams();

// Once at start: a write to a pipe whose reader has gone fails like any other
// write instead of ending the process (POSIX: SIGPIPE ignored; Windows: a
// failed write is all there is already).
void KeepRunningWhenOutputCloses();

// Writes the bytes at once, in one write, unbuffered. To a Windows console the
// UTF-8 text goes out as wide characters; elsewhere the bytes are unchanged.
// A failed write is ignored.
void Write(Stream stream, std::string_view text);

}  // namespace elvano::platform
