#pragma once
// The search half of the document view, free of Qt: it starts one finder per search, which
// puts its results into the search's result blocks, animates an estimate of the final count, and moves
// between results with wrap-around. The tree control, the animation timer and the view's events
// are reached through TKFindTarget; finder reports come back through a TKCallChannel.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/node_store.h"
#include "viewer/engine_types.h"
#include "viewer/result_blocks.h"
#include "viewer/string_finder.h"
#include "viewer/text.h"

namespace kv {

// Runs calls on the owner's thread later, in order. Post may be called from any thread.
// Once closed, Post drops its call and no queued call runs any more.
class TKCallChannel {
 public:
  virtual ~TKCallChannel() = default;
  // False when the channel is closed (the call is dropped).
  virtual bool Post(std::function<void()> call) = 0;
};

// What a search does to the rest of the view. Main thread only.
class TKFindTarget {
 public:
  virtual ~TKFindTarget() = default;
  // Repaints the tree control, so hits appear or disappear; nothing without a control.
  virtual void RepaintFind() = 0;
  // Drops the tree control's compiled hit expression; nothing without a control.
  virtual void ClearFindCache() = 0;
  // Turns the 30 ms animation timer on or off.
  virtual void SetFindTimer(bool enabled) = 0;
  // The view's OnUpdateFind; fake is true when only the animated count moved.
  virtual void UpdateFind(bool fake) = 0;
  // The row holding results[index] (expanding rows on the way) and the number of results
  // before it in that row; null when no row holds it. results is the block of the search's
  // results that holds the one to locate; the blocks before it are the search's FindResults.
  virtual TVNode* LocateFindResult(int64_t index, std::span<const char* const> results, int64_t& hitsBefore) = 0;
  // Selects, focuses and centres the row.
  virtual void SelectNode(TVNode* node) = 0;
};

class TKViewSearch;

// The sink of one search: hands each report and the end of the search to the view's thread.
// Reports that arrive while the last one still waits in the queue join it, so a busy main
// thread takes one merged report instead of a backlog. Report returns false (the finder
// stops) once the view no longer wants the search.
class TKViewFinderSink final : public TKStringFinderSink {
 public:
  // search is only touched inside the posted calls, on the channel's thread.
  TKViewFinderSink(std::shared_ptr<TKCallChannel> channel, TKViewSearch* search)
      : m_channel(std::move(channel)), m_search(search) {}

  bool Report(TKStringFinderReport report) override;
  void Terminated(uint64_t searchId) override;
  // Any thread: the search is over for the view; later reports are refused.
  void Stop() { m_stopped.store(true, std::memory_order_relaxed); }
  bool Stopped() const { return m_stopped.load(std::memory_order_relaxed); }

 private:
  // A report on its way to the view's thread; later reports join it until the call takes it.
  struct TPending {
    std::mutex Mutex;
    TKStringFinderReport Report;  // guarded by Mutex
    bool Taken = false;           // guarded by Mutex
  };

  std::shared_ptr<TKCallChannel> m_channel;
  TKViewSearch* m_search;
  std::atomic<bool> m_stopped{false};
  std::shared_ptr<TPending> m_open;  // the finder's thread only: the last report posted
};

// The state of the current search and the rules that change it.
// Holds its own reference to the searched text, so results stay valid until the next reset.
// Main thread only; the finder reaches it only through its channel.
class TKViewSearch {
 public:
  // Most results the first batch's estimate reserves.
  static constexpr int64_t MaxEstimatedCapacity = 16 * 1024 * 1024;
  static constexpr int32_t ReportInterval = 100;  // ms between two finder batches
  static constexpr int TimerInterval = 30;        // ms between two ticks of the estimate

  // target and channel must outlive the search; the channel must stop running calls when the
  // owner of the search goes away.
  TKViewSearch(TKFindTarget& target, std::shared_ptr<TKCallChannel> channel);
  virtual ~TKViewSearch();
  TKViewSearch(const TKViewSearch&) = delete;
  TKViewSearch& operator=(const TKViewSearch&) = delete;

  // Starts a search of text with a finder from factory. No text (or an empty one): nothing
  // happens. An empty value clears the results and fires UpdateFind(false) without a finder.
  void Find(const TKTextRef& text, TKFinderFactory factory, const std::string& value, TKStringFinderOptions options);
  // Ends the current search (without waiting for its finder) and clears every result.
  void ResetFind();

  // The finder's report and end, as the channel delivers them. Reports of any other search than
  // the current one are ignored.
  void FinderFound(TKStringFinderReport report);
  void FinderTerminate(uint64_t searchId);
  // A tick of the animation timer.
  void FindTimerTimer();

  // Moves to result index, wrapped into [0, FindCount); nothing without results.
  void GoToFindResult(int64_t index);
  void FindNext() { GoToFindResult(m_findResultIndex + 1); }
  void FindPrevious() { GoToFindResult(m_findResultIndex - 1); }

  // The rows below node (not node itself) are about to be freed: the current result row may be
  // one of them.
  void ForgetNodesBelow(TVNode* node);

  // The capacity the first batch reserves: the batch scaled by the part of the text searched
  // (progress below 0.001, or not a number, counts as 0.001; halves round to even), at most one
  // result more per byte left in the text and at most MaxEstimatedCapacity, never below the
  // batch itself.
  static int64_t EstimateCapacity(int64_t batch, float progress, int64_t textSize);
  // The capacity for needed results when capacity no longer holds them: half as much again,
  // at least needed, at most limit unless needed is larger.
  static int64_t GrowCapacity(int64_t capacity, int64_t needed, int64_t limit);
  // Results that can still come after a report at progress: one per byte not yet searched.
  static int64_t BytesLeft(float progress, int64_t textSize);

  bool FindIsActive() const { return m_findCount > 0; }
  bool IsRunning() const { return m_searchId != 0; }
  uint64_t SearchId() const { return m_searchId; }
  bool InvalidFind() const { return m_invalidFind; }
  const std::string& FindValue() const { return m_findValue; }
  TKStringFinderOptions FindOptions() const { return m_findOptions; }
  int64_t FindCount() const { return m_findCount; }
  int64_t FindFakeCount() const { return m_findFakeCount; }
  int64_t FindStep() const { return m_findStep; }
  float FindProgress() const { return m_findProgress; }
  int64_t FindResultIndex() const { return m_findResultIndex; }
  int64_t HitIndex() const { return m_hitIndex; }
  TVNode* ResultNode() const { return m_resultNode; }
  bool FindTimerEnabled() const { return m_timerEnabled; }
  // The results so far, in the finder's order; they point into the searched text.
  TKFindResults FindResults() const { return {m_store.get(), m_store ? m_findCount : 0}; }
  // Results the search expects room for (the estimate while running, the count once
  // finished). The blocks themselves are mapped as results arrive and never move or shrink.
  int64_t FindCapacity() const { return m_findCapacity; }
  // Bytes the result blocks take.
  int64_t FindResultBytes() const { return m_store ? m_store->MappedBytes() : 0; }

 protected:
  // Takes room for capacity results into account; throws std::bad_alloc when there is none.
  virtual void ReserveResults(int64_t capacity);

 private:
  void SetTimer(bool enabled);
  // Forgets the running finder: it is asked to stop, and what it still sends is ignored.
  void DropFinder();
  void StopOnAllocationFailure();

  TKFindTarget& m_target;
  std::shared_ptr<TKCallChannel> m_channel;
  TKTextRef m_text;  // the text the results point into
  TKThreadHandle m_finder;
  std::shared_ptr<TKViewFinderSink> m_sink;
  uint64_t m_searchId = 0;  // the running search's id, 0 when none runs

  std::string m_findValue;
  TKStringFinderOptions m_findOptions = 0;
  bool m_invalidFind = false;
  std::shared_ptr<TKResultBlocks> m_store;  // the results; the finder holds it too while it runs
  int64_t m_findCapacity = 0;
  int64_t m_findCount = 0;
  int64_t m_findFakeCount = 0;
  int64_t m_findStep = 0;
  float m_findProgress = 0;
  int64_t m_findResultIndex = -1;
  int64_t m_hitIndex = -1;
  TVNode* m_resultNode = nullptr;
  bool m_timerEnabled = false;
};

}  // namespace kv
