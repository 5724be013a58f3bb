/*
 * Keeps all shared state under m_mutex: Cancel and each request scope's construction and
 * destruction change it under the lock and notify m_changed, and Wait and WaitUntilIdle block on
 * that condition.
 */
#include "sharing/cancellation.h"

namespace kv {

void TCancellation::Cancel() {
  const std::lock_guard lock(m_mutex);
  if (m_cancelled) return;
  m_cancelled = true;
  // Under the lock: a request cannot leave, and free what its wake-up touches, meanwhile.
  for (const auto& [id, wake] : m_requests)
    if (wake) wake();
  m_changed.notify_all();
}

// Read without the lock; the flag is only ever stored under m_mutex, and once true it stays true.
bool TCancellation::Cancelled() const { return m_cancelled.load(std::memory_order_acquire); }

bool TCancellation::Wait(std::chrono::milliseconds pause) const {
  std::unique_lock lock(m_mutex);
  // The predicate is checked first, so a wait after Cancel returns true at once.
  return m_changed.wait_for(lock, pause, [this] { return m_cancelled.load(); });
}

bool TCancellation::WaitUntilIdle(std::chrono::milliseconds limit) const {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, limit, [this] { return m_requests.empty(); });
}

TCancellation::TRequestScope::TRequestScope(const TCancellation* cancellation, std::function<void()> wake)
    : m_cancellation(cancellation) {
  if (!m_cancellation) {
    m_engaged = true;
    return;
  }
  const std::lock_guard lock(m_cancellation->m_mutex);
  // Left unengaged and unregistered, so the destructor has nothing to remove.
  if (m_cancellation->m_cancelled) return;
  m_id = m_cancellation->m_nextID++;
  m_cancellation->m_requests.emplace(m_id, std::move(wake));
  m_engaged = true;
}

TCancellation::TRequestScope::~TRequestScope() {
  if (!m_cancellation || !m_engaged) return;
  const std::lock_guard lock(m_cancellation->m_mutex);
  m_cancellation->m_requests.erase(m_id);
  // Wakes WaitUntilIdle, which checks again whether this was the last request.
  m_cancellation->m_changed.notify_all();
}

}  // namespace kv
