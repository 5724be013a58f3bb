#pragma once
// The cancellation of an operation of the sharing services (the account's session: its sign-in
// preparation and its uploads): one flag that the HTTP requests, the retry pauses and the
// upload's threads all look at. Cancel wakes every wait and every request in flight at once,
// and a request started after it is never sent.
// Shared by the one who may cancel and every operation under it; any thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace kv {

class TCancellation {
 public:
  // How often a loop that cannot be woken looks at the flag.
  static constexpr std::chrono::milliseconds PollInterval{50};

  TCancellation() = default;
  TCancellation(const TCancellation&) = delete;
  TCancellation& operator=(const TCancellation&) = delete;

  // From now on Cancelled is true; every Wait returns and every request in flight is woken.
  // Only the first call does anything.
  void Cancel();
  [[nodiscard]] bool Cancelled() const;
  // Waits for pause, or less once cancelled; whether it has been cancelled.
  bool Wait(std::chrono::milliseconds pause) const;
  // Waits until no request is in flight, at most limit; whether none is.
  bool WaitUntilIdle(std::chrono::milliseconds limit) const;

  // One request in flight, from its start until the object goes: Cancel calls wake (on its own
  // thread, while the request is still registered). Engaged only when not cancelled yet: a
  // request whose scope is not engaged must not be sent.
  class TRequestScope {
   public:
    // Without a cancellation the scope is always engaged and nothing wakes it.
    TRequestScope(const TCancellation* cancellation, std::function<void()> wake);
    ~TRequestScope();
    TRequestScope(const TRequestScope&) = delete;
    TRequestScope& operator=(const TRequestScope&) = delete;
    [[nodiscard]] bool Engaged() const { return m_engaged; }

   private:
    const TCancellation* m_cancellation;
    uint64_t m_id = 0;
    bool m_engaged = false;
  };

 private:
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::atomic<bool> m_cancelled = false;                       // set under m_mutex, read without it
  mutable uint64_t m_nextID = 1;                               // guarded by m_mutex
  mutable std::map<uint64_t, std::function<void()>> m_requests;  // guarded by m_mutex
};
using TCancellationRef = std::shared_ptr<TCancellation>;

}  // namespace kv
