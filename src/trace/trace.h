// The support trace: with ELVANO_TRACE set, the run appends one JSON object per
// line to that file, telling what each step, request and file operation did
// and why a failure happened. It is for whoever supports a machine far away;
// the run's own output never depends on it.
//
// A line: {"t_ms":<milliseconds since the trace started, 3 decimals>,
// "step":"<current step>","event":"<name>", then the event's fields in the
// order they were added}.
//
// Never give it a password, a token, a private key, an Authorization header,
// a body that carries any of them, or anything they can be read back from (a
// base64 of credentials): the trace is meant to be sent to other people. What
// a peer sends back (an address it redirects to) may still echo one, so each
// secret the run learns is told to MaskSecret, and no line holds it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/secret.h"

namespace elvano::trace {

// Where the lines go, one call per line (the line end included). Returns false
// when the line could not be written: the trace then stops, and the run goes
// on as if it had never been asked for.
using Sink = std::function<bool(std::string_view line)>;

// Starts the trace; its clock starts here. A second Start replaces the sink.
void Start(Sink sink);

// Stops the trace; events are dropped again, and the secrets told to
// MaskSecret are wiped.
void Stop();

// From now on, every line is written with `secret` replaced by "***" wherever
// it shows, in any field and in any form a peer could echo it in: as it is,
// JSON-escaped, percent-escaped, in any letter case, and the base64 of it and
// of "login:secret" (the Basic credentials value). Does nothing while the
// trace is off or for an empty secret; held, as secrets, until Stop.
void MaskSecret(std::string_view login, const platform::Secret& secret);

// True while a trace is written; callers skip building costly details otherwise.
bool On();

// The step the following events belong to ("" until the first).
void SetStep(std::string_view step);

// One event, written as one line when it goes out of scope. Does nothing while
// the trace is off. Safe to use from several threads.
class Event {
 public:
  explicit Event(std::string_view name);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  Event& Str(std::string_view key, std::string_view value);
  Event& Int(std::string_view key, std::int64_t value);
  Event& Bool(std::string_view key, bool value);
  // A duration in milliseconds, written with 3 decimals.
  Event& Ms(std::string_view key, double milliseconds);

 private:
  bool on_;
  std::string fields_;  // ,"key":value... already encoded
};

}  // namespace elvano::trace
