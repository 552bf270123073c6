/*
 * Holds one process-wide State under one mutex: the sink, the clock start, the current step and
 * the secret forms. Start, Stop, MaskSecret and SetStep change it. An Event builds its encoded
 * fields without the lock and, when destroyed, takes the lock to build the line, mask it and hand
 * it to the sink. Whether an Event records anything is fixed when it is made; if the trace stops
 * before it is destroyed, its line is dropped.
 */
#include "trace/trace.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "json/writer.h"
#include "trace/mask.h"

namespace elvano::trace {
namespace {

struct State {
  std::mutex mutex;
  Sink sink;
  std::chrono::steady_clock::time_point start;
  std::string step;
  std::vector<platform::Secret> masked;  // the forms of the secrets no line may hold
};

State& state() {
  static State instance;
  return instance;
}

std::string milliseconds(double value) {
  char text[48];
  // A negative value is written as 0.000.
  std::snprintf(text, sizeof text, "%.3f", value < 0 ? 0.0 : value);
  return text;
}

void appendKey(std::string& out, std::string_view key) {
  // The leading comma fits because every line begins with t_ms and step.
  out += ',';
  json::AppendString(out, key);
  out += ':';
}

}  // namespace

void Start(Sink sink) {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  s.sink = std::move(sink);
  s.start = std::chrono::steady_clock::now();
  s.step.clear();
  // Forms from an earlier trace never carry over into a new one.
  s.masked.clear();
}

void Stop() {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  s.sink = nullptr;
  s.masked.clear();
}

void MaskSecret(std::string_view login, const platform::Secret& secret) {
  if (secret.empty()) return;
  // The forms are derived before the lock is taken, and are dropped when no trace is on, so a
  // MaskSecret before Start has no effect.
  std::vector<platform::Secret> forms = detail::SecretForms(login, secret);
  State& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  if (!s.sink) return;
  for (platform::Secret& form : forms) s.masked.push_back(std::move(form));
}

bool On() {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  return static_cast<bool>(s.sink);
}

void SetStep(std::string_view step) {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  s.step.assign(step);
}

Event::Event(std::string_view name) : on_(On()) {
  if (on_) {
    appendKey(fields_, "event");
    json::AppendString(fields_, name);
  }
}

Event& Event::Str(std::string_view key, std::string_view value) {
  if (on_) {
    appendKey(fields_, key);
    json::AppendString(fields_, value);
  }
  return *this;
}

Event& Event::Int(std::string_view key, std::int64_t value) {
  if (on_) {
    appendKey(fields_, key);
    fields_ += std::to_string(value);
  }
  return *this;
}

Event& Event::Bool(std::string_view key, bool value) {
  if (on_) {
    appendKey(fields_, key);
    fields_ += value ? "true" : "false";
  }
  return *this;
}

Event& Event::Ms(std::string_view key, double value) {
  if (on_) {
    appendKey(fields_, key);
    fields_ += milliseconds(value);
  }
  return *this;
}

Event::~Event() {
  if (!on_) return;
  State& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  // What the fields held may spell a secret that the line below masks.
  struct Wiped {
    std::string& text;
    ~Wiped() { platform::WipeString(text); }
  };
  // Wipes fields_ on every path out, including when the sink has gone since construction.
  const Wiped fields{fields_};
  if (!s.sink) return;
  const std::chrono::duration<double, std::milli> since =
      std::chrono::steady_clock::now() - s.start;
  // Sized once: a grown line would leave a copy of the fields in freed memory.
  std::string line;
  line.reserve(64 + 6 * s.step.size() + fields_.size());
  line += "{\"t_ms\":" + milliseconds(since.count()) + ",\"step\":";
  json::AppendString(line, s.step);
  line += fields_;
  line += "}\n";
  const Wiped unmasked{line};
  if (!s.masked.empty()) {
    // Masking runs only once some secret has been told.
    std::string masked = detail::MaskLine(line, s.masked);
    platform::WipeString(line);
    line = std::move(masked);
  }
  // A sink that throws or fails ends the trace, never the run.
  bool written = false;
  try {
    written = s.sink(line);
  } catch (...) {
    written = false;
  }
  // Clearing the sink turns On() false, so later Events skip their fields entirely.
  if (!written) s.sink = nullptr;
}

}  // namespace elvano::trace
