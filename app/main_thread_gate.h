#pragma once
// The main thread's call gate: a worker hands a call to the main thread and waits for it
// (runOnMain), and the gate's owner cancels every waiting and later call when it closes.

#include <functional>
#include <memory>

class QSocketNotifier;

namespace kv {

struct TMainThreadGateState;
// What a worker keeps of the main thread's call gate; it may outlive the gate's owner.
using TMainThreadGate = std::shared_ptr<TMainThreadGateState>;

// The main thread's end of runOnMain: made and destroyed on the main thread by the object whose
// life bounds the calls (the main window). Closing it (at the latest in its destructor) cancels
// every waiting call and every later one, so that no worker reaches what is then gone.
class TMainThreadCalls final {
 public:
  TMainThreadCalls();
  ~TMainThreadCalls();
  TMainThreadCalls(const TMainThreadCalls&) = delete;
  TMainThreadCalls& operator=(const TMainThreadCalls&) = delete;

  const TMainThreadGate& Gate() const { return m_gate; }
  void Close();

 private:
  void RunPending();

  TMainThreadGate m_gate;
  std::unique_ptr<QSocketNotifier> m_notifier;
};

// Runs call on the main thread while the calling thread waits; on the main thread itself it
// runs inline. An exception leaving call is raised again in the caller. False, without running
// call, when the gate is closed or closes before call has started. Any thread.
[[nodiscard]] bool runOnMain(const TMainThreadGate& gate, const std::function<void()>& call);

}  // namespace kv
