#include "app/main_thread_gate.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace kv {

// One call handed over by a waiting worker; lives on that worker's stack.
struct THandedCall {
  const std::function<void()>* Call = nullptr;
  bool Finished = false;  // guarded by the gate's Mutex
  bool Cancelled = false;  // guarded by the gate's Mutex
  std::exception_ptr Error;  // guarded by the gate's Mutex
};

// The handover between workers and the main thread. Plain standard locks, so that every tool
// sees the order of the handover; the event descriptor only wakes the main thread.
struct TMainThreadGateState {
  std::thread::id MainThread = std::this_thread::get_id();
  int WakeFd = -1;
  std::mutex Mutex;
  std::condition_variable Done;
  bool Closed = false;                   // guarded by Mutex
  std::deque<THandedCall*> Pending;  // guarded by Mutex

  ~TMainThreadGateState() {
    if (WakeFd >= 0) ::close(WakeFd);
  }
};

TMainThreadCalls::TMainThreadCalls() : m_gate(std::make_shared<TMainThreadGateState>()) {
  m_gate->WakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m_gate->WakeFd < 0) throw std::runtime_error("no event descriptor for the main thread's calls");
  m_notifier = std::make_unique<QSocketNotifier>(m_gate->WakeFd, QSocketNotifier::Read);
  QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] {
    uint64_t count = 0;
    (void)!::read(m_gate->WakeFd, &count, sizeof count);
    RunPending();
  });
}

TMainThreadCalls::~TMainThreadCalls() { Close(); }

void TMainThreadCalls::Close() {
  const std::lock_guard lock(m_gate->Mutex);
  m_gate->Closed = true;
  for (THandedCall* call : m_gate->Pending) call->Cancelled = true;
  m_gate->Pending.clear();
  m_gate->Done.notify_all();
}

void TMainThreadCalls::RunPending() {
  for (;;) {
    THandedCall* call = nullptr;
    {
      const std::lock_guard lock(m_gate->Mutex);
      if (m_gate->Closed || m_gate->Pending.empty()) return;
      call = m_gate->Pending.front();
      m_gate->Pending.pop_front();
    }
    std::exception_ptr error;
    try {
      (*call->Call)();
    } catch (...) {
      error = std::current_exception();
    }
    // The caller owns the exception from here: keeping no reference on this thread means the
    // exception object is freed on the caller's thread, after the caller has read it.
    const std::lock_guard lock(m_gate->Mutex);
    call->Error = std::move(error);
    call->Finished = true;
    m_gate->Done.notify_all();
  }
}

bool runOnMain(const TMainThreadGate& gate, const std::function<void()>& call) {
  if (!gate) return false;
  if (std::this_thread::get_id() == gate->MainThread) {
    {
      const std::lock_guard lock(gate->Mutex);
      if (gate->Closed) return false;
    }
    call();
    return true;
  }
  THandedCall handed;
  handed.Call = &call;
  std::unique_lock lock(gate->Mutex);
  if (gate->Closed) return false;
  gate->Pending.push_back(&handed);
  const uint64_t one = 1;
  if (::write(gate->WakeFd, &one, sizeof one) != sizeof one) {
    gate->Pending.pop_back();
    return false;
  }
  gate->Done.wait(lock, [&handed] { return handed.Finished || handed.Cancelled; });
  if (handed.Cancelled) return false;
  if (handed.Error) std::rethrow_exception(handed.Error);
  return true;
}

}  // namespace kv
