#include "trace/trace.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <utility>

#include "json/writer.h"

namespace elvano::trace {
namespace {

struct State {
  std::mutex mutex;
  Sink sink;
  std::chrono::steady_clock::time_point start;
  std::string step;
};

State& state() {
  static State instance;
  return instance;
}

std::string milliseconds(double value) {
  char text[48];
  std::snprintf(text, sizeof text, "%.3f", value < 0 ? 0.0 : value);
  return text;
}

void appendKey(std::string& out, std::string_view key) {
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
}

void Stop() {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  s.sink = nullptr;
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
  if (!s.sink) return;
  const std::chrono::duration<double, std::milli> since =
      std::chrono::steady_clock::now() - s.start;
  std::string line = "{\"t_ms\":" + milliseconds(since.count()) + ",\"step\":";
  json::AppendString(line, s.step);
  line += fields_;
  line += "}\n";
  // A sink that throws or fails ends the trace, never the run.
  bool written = false;
  try {
    written = s.sink(line);
  } catch (...) {
    written = false;
  }
  if (!written) s.sink = nullptr;
}

}  // namespace elvano::trace
