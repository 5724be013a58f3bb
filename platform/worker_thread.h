#pragma once
// A detached background thread with a chosen stack size and a stop request it polls.
// The thread owns its body and frees it (and everything the body holds) when the body returns;
// the owner keeps only a TWorkerHandle, which may outlive the thread or be dropped at once.
// Start, RequestStop and StopRequested may be called from any thread.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

namespace kv {

// The stop request shared by a worker and its owner. Set once, never cleared.
class TStopFlag {
 public:
  void Request() { m_stop.store(true, std::memory_order_relaxed); }
  bool Requested() const { return m_stop.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> m_stop{false};
};
using TStopFlagRef = std::shared_ptr<TStopFlag>;

// What the owner keeps of a started worker: its stop request.
class TWorkerHandle {
 public:
  TWorkerHandle() = default;
  explicit TWorkerHandle(TStopFlagRef stop) : m_stop(std::move(stop)) {}
  // Asks the worker to end; returns at once without waiting for it.
  void RequestStop() const {
    if (m_stop) m_stop->Request();
  }
  bool StopRequested() const { return m_stop && m_stop->Requested(); }
  explicit operator bool() const { return m_stop != nullptr; }

 private:
  TStopFlagRef m_stop;
};

class TWorkerThread {
 public:
  static constexpr size_t DefaultStackSize = 4 * 1024 * 1024;
  // The body may request its own stop (a consumer that wants no more).
  using TBody = std::function<void(TStopFlag& stop)>;

  // Runs body on a new detached thread with the given stack size and stop flag (empty: a new
  // one). The body and what it captures are destroyed on that thread right after it returns.
  // An exception leaving the body is swallowed there (the body reports its own failures).
  // Throws std::system_error when no thread can be created; the body is then destroyed on the
  // caller's thread.
  static TWorkerHandle Start(TBody body, size_t stackSize = DefaultStackSize, TStopFlagRef stop = {});
};

}  // namespace kv
