/*
 * Two recorders for background threads. TRecordingFinderSink keeps every finder report and every
 * id passed to Terminated. TRecordingInfoSink keeps every Done result with its thread id, and
 * every terminated id. Each guards its vectors with one mutex and wakes waiters from Terminated
 * alone, so a test starts a thread, blocks in WaitTerminated, then reads copies through the
 * getters. Offsets turns the result pointers of recorded reports into byte positions in the
 * searched text.
 */
#pragma once
// Recording sinks for the finder and statistics threads: they keep every call and let a test
// wait for a thread's end.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "viewer/json_finder.h"
#include "viewer/json_statistics.h"
#include "viewer/string_finder.h"

namespace kv::test {

class TRecordingFinderSink final : public TKStringFinderSink {
 public:
  // The flag is read under the same lock as the push, so a report that arrives after
  // SetAccept(false) is still recorded but is answered with false.
  bool Report(TKStringFinderReport report) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_reports.push_back(std::move(report));
    return m_accept;
  }
  void Terminated(uint64_t searchId) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_terminated.push_back(searchId);
    // Records how many reports came before the end; any report after Terminated still lands in
    // m_reports but leaves this count as it was.
    m_reportsAtEnd = m_reports.size();
    m_changed.notify_all();
  }
  // Waits for Terminated; false after the timeout.
  bool WaitTerminated(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate is checked before the first wait, so a Terminated that already happened
    // returns true at once, and spurious wakeups are checked again.
    return m_changed.wait_for(lock, timeout, [this] { return !m_terminated.empty(); });
  }
  std::vector<TKStringFinderReport> Reports() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns a copy, so a test can read it while the thread is still reporting.
    return m_reports;
  }
  std::vector<uint64_t> TerminatedIds() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_terminated;
  }
  size_t ReportsBeforeTermination() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reportsAtEnd;
  }
  // Report returns this from now on (false asks the finder to stop).
  void SetAccept(bool accept) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_accept = accept;
  }

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<TKStringFinderReport> m_reports;
  std::vector<uint64_t> m_terminated;
  size_t m_reportsAtEnd = 0;
  bool m_accept = true;
};

class TRecordingInfoSink final : public TKJSONInfoSink {
 public:
  void Done(uint64_t threadId, TKJSONInfo info) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    // No notify here: waiters wake only on Terminated, so Done results must arrive before it to be
    // seen after WaitTerminated.
    m_done.push_back({threadId, info});
  }
  void Terminated(uint64_t threadId) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_terminated.push_back(threadId);
    m_changed.notify_all();
  }
  bool WaitTerminated(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [this] { return !m_terminated.empty(); });
  }
  struct TDone {
    uint64_t Id;
    TKJSONInfo Info;
  };
  std::vector<TDone> Done() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_done;
  }
  std::vector<uint64_t> TerminatedIds() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_terminated;
  }

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<TDone> m_done;
  std::vector<uint64_t> m_terminated;
};

// The 0-based offsets of every result of the reports, in report order.
inline std::vector<int64_t> Offsets(const std::vector<TKStringFinderReport>& reports, const TKText& text) {
  std::vector<int64_t> offsets;
  for (const auto& report : reports)
    for (const char* p : report.Results) offsets.push_back(p - text.Data());
  return offsets;
}

}  // namespace kv::test
