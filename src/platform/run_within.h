// Work that must not hold the run past a deadline, when the call that does it
// cannot be bounded itself (a system lookup, a library read that a peer keeps
// busy): it runs on a thread of its own, waited for until the deadline.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace elvano::platform {

// Runs `work` on a thread of its own and waits for it until the time that
// `until` gives, asked again every 100 ms (the work may have moved on to a
// step with another bound). A thread that gave its outcome in time is joined
// before the outcome is returned, so no thread of a finished step is still
// running (freeing its copies, ending) while the process goes on or ends.
// Empty when that time came first: the thread is left to end on its own (or
// with the process) and what it gives is dropped. Where no thread can be had,
// `work` runs on this one.
template <class T>
std::optional<T> RunWithin(std::function<T()> work,
                           std::function<std::chrono::steady_clock::time_point()> until) {
  // Shared with the work's thread, which may outlive this call.
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<T> outcome;
  };
  const auto shared = std::make_shared<Shared>();
  std::thread worker;
  try {
    worker = std::thread([shared, work] {
      T outcome = work();
      const std::lock_guard<std::mutex> lock(shared->mutex);
      shared->outcome = std::move(outcome);
      shared->done.notify_all();
    });
  } catch (const std::system_error&) {
    return work();
  }
  std::unique_lock<std::mutex> lock(shared->mutex);
  for (;;) {
    const auto bound = until();
    const auto now = std::chrono::steady_clock::now();
    if (shared->done.wait_until(lock, std::min(bound, now + std::chrono::milliseconds(100)),
                                [&shared] { return shared->outcome.has_value(); })) {
      std::optional<T> outcome = std::move(shared->outcome);
      lock.unlock();
      worker.join();  // only the end of its lambda is left to run
      return outcome;
    }
    if (std::chrono::steady_clock::now() >= bound) {
      worker.detach();
      return std::nullopt;
    }
  }
}

// RunWithin with one fixed deadline.
template <class T>
std::optional<T> RunWithin(std::function<T()> work,
                           std::chrono::steady_clock::time_point deadline) {
  return RunWithin<T>(std::move(work), [deadline] { return deadline; });
}

}  // namespace elvano::platform
