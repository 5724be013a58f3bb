/*
 * Carries a search's results from a finder thread to the view's thread, and keeps the view's
 * search state. The sink merges each report into the one still waiting in the channel's queue, so
 * the view gets one combined report per hop. The view checks the search id on every report and
 * end, so calls from a dropped finder are ignored. Find starts a finder with a fresh result store
 * and sink, and FinderFound reserves room, counts results and drives the animated estimate.
 * FinderTerminate clears the running state, and GoToFindResult maps a wrapped index to a tree row.
 */
#include "viewer/view_search.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace kv {

// Runs on the finder's thread, which alone touches m_open; a stopped sink makes the finder stop by
// returning false.
bool TKViewFinderSink::Report(TKStringFinderReport report) {
  if (Stopped()) return false;
  if (m_open) {
    std::lock_guard<std::mutex> lock(m_open->Mutex);
    TKStringFinderReport& waiting = m_open->Report;
    // Once Taken is set, the posted call has already moved the report out, so anything appended
    // now would be lost; a new block is posted instead. A different search id also starts a new
    // block.
    if (!m_open->Taken && waiting.SearchId == report.SearchId) {
      // The newest progress and state, the results appended once.
      waiting.Results.insert(waiting.Results.end(), report.Results.begin(), report.Results.end());
      waiting.Stored += report.Stored;
      waiting.Progress = report.Progress;
      waiting.Invalid = report.Invalid;
      return true;
    }
  }
  TKViewSearch* search = m_search;
  // A std::function must be copyable; the report waits in a shared block instead of being
  // copied with every hop through the event queue.
  auto pending = std::make_shared<TPending>();
  pending->Report = std::move(report);
  m_open = pending;
  // A closed channel means the view is gone: the sink stops itself and returns false, so the
  // finder ends.
  if (!m_channel->Post([search, pending] {
        TKStringFinderReport taken;
        {
          std::lock_guard<std::mutex> lock(pending->Mutex);
          // Taken is set under the same lock as the move, so a concurrent Report never appends
          // into the moved-from report.
          pending->Taken = true;
          taken = std::move(pending->Report);
        }
        search->FinderFound(std::move(taken));
      })) {
    m_open.reset();
    Stop();
    return false;
  }
  return true;
}

void TKViewFinderSink::Terminated(uint64_t searchId) {
  TKViewSearch* search = m_search;
  // A refused call is dropped, which is harmless because a closed channel runs nothing for the
  // view.
  m_channel->Post([search, searchId] { search->FinderTerminate(searchId); });
}

TKViewSearch::TKViewSearch(TKFindTarget& target, std::shared_ptr<TKCallChannel> channel)
    : m_target(target), m_channel(std::move(channel)) {}

TKViewSearch::~TKViewSearch() { DropFinder(); }

// Example: progress 0.25 with 1000 bytes gives floor(250) searched, so 750 bytes are left.
int64_t TKViewSearch::BytesLeft(float progress, int64_t textSize) {
  double done = progress;
  if (!(done > 0)) done = 0;  // also not a number
  if (done > 1) done = 1;
  int64_t left = textSize - static_cast<int64_t>(std::floor(done * static_cast<double>(textSize)));
  return std::max<int64_t>(left, 0);
}

// Example: batch 50 at progress 0.1 with 10000 bytes gives 500, under the limit of 50 + 9000. At
// progress 0 the batch is scaled by 1000.
int64_t TKViewSearch::EstimateCapacity(int64_t batch, float progress, int64_t textSize) {
  double p = progress;
  if (!(p > 0.001)) p = 0.001;  // also not a number
  // nearbyint rounds in the current mode, which is to nearest with halves to even.
  double estimate = std::nearbyint((1.0 / p) * static_cast<double>(batch));
  double limit = static_cast<double>(batch) + static_cast<double>(BytesLeft(progress, textSize));
  limit = std::min(limit, static_cast<double>(MaxEstimatedCapacity));
  estimate = std::min(estimate, limit);
  return std::max(static_cast<int64_t>(estimate), batch);
}

// Example: capacity 10, needed 12, limit 100 gives 15. Capacity 0 still grows by 1, and needed
// wins over a smaller limit.
int64_t TKViewSearch::GrowCapacity(int64_t capacity, int64_t needed, int64_t limit) {
  int64_t grown = capacity + std::max<int64_t>(capacity / 2, 1);
  grown = std::min(grown, limit);
  return std::max(grown, needed);
}

void TKViewSearch::ReserveResults(int64_t capacity) {
  // A negative capacity, as from an overflowed sum, counts as no room.
  if (capacity < 0) throw std::bad_alloc();
  m_findCapacity = capacity;
}

void TKViewSearch::SetTimer(bool enabled) {
  if (enabled == m_timerEnabled) return;
  m_timerEnabled = enabled;
  m_target.SetFindTimer(enabled);
}

void TKViewSearch::DropFinder() {
  // Stopping the sink first makes the finder's next Report fail. Clearing m_searchId makes
  // FinderFound and FinderTerminate ignore calls already queued.
  if (m_sink) m_sink->Stop();
  if (m_searchId != 0) m_finder.Terminate();
  m_sink.reset();
  m_finder = {};
  m_searchId = 0;
}

void TKViewSearch::Find(const TKTextRef& text, TKFinderFactory factory, const std::string& value,
                        TKStringFinderOptions options) {
  // This returns before ResetFind, so the previous results stay.
  if (!text || text->Size() == 0) return;
  ResetFind();
  m_findValue = value;
  m_findOptions = options;
  m_findFakeCount = 0;
  m_invalidFind = false;
  if (m_findValue.empty()) {
    m_target.UpdateFind(false);
    m_target.RepaintFind();
    return;
  }
  m_target.RepaintFind();
  if (factory == nullptr) return;

  m_text = text;
  m_store = std::make_shared<TKResultBlocks>(static_cast<int64_t>(text->Size()) + 1);
  m_sink = std::make_shared<TKViewFinderSink>(m_channel, this);
  TKStringFinderArgs args;
  args.Text = text;
  args.Pattern = m_findValue;
  args.Sink = m_sink;
  args.Start = 1;
  args.Options = m_findOptions;
  args.Interval = ReportInterval;
  args.Store = m_store;
  try {
    // std::system_error comes from a thread that could not be started.
    m_finder = factory(std::move(args));
    m_searchId = m_finder.Id;
  } catch (const std::system_error&) {
    // No thread to search with: the search ends as one without results.
    m_sink.reset();
    m_finder = {};
    m_searchId = 0;
    m_target.UpdateFind(false);
  }
}

void TKViewSearch::ResetFind() {
  DropFinder();
  m_findValue.clear();
  m_store.reset();
  m_findCapacity = 0;
  m_text.reset();
  m_findCount = 0;
  m_findProgress = 0;
  SetTimer(false);
  m_findResultIndex = -1;
  m_hitIndex = -1;
  m_invalidFind = false;
  m_resultNode = nullptr;
  m_target.ClearFindCache();
}

void TKViewSearch::StopOnAllocationFailure() {
  DropFinder();
  SetTimer(false);
  m_findFakeCount = m_findCount;
  if (m_findCount == 0) m_target.RepaintFind();
  m_target.UpdateFind(false);
}

void TKViewSearch::FinderFound(TKStringFinderReport report) {
  if (m_searchId == 0 || report.SearchId != m_searchId) return;
  // n counts the results sent along in the report plus those the finder already put into the
  // blocks.
  const int64_t n = static_cast<int64_t>(report.Results.size()) + report.Stored;
  // The animation adds n/100 per tick; for example, 250 results step by 2. Below 100 the step is
  // 0, and the timer stays off.
  m_findStep = n / 100;
  m_invalidFind = report.Invalid;
  m_findProgress = report.Progress;
  bool first = false;
  if (n > 0) {
    first = m_findCount == 0;
    const int64_t textSize = static_cast<int64_t>(m_text->Size());
    try {
      // The first batch reserves the estimate. Later batches grow by half, capped at what the
      // bytes left could still add.
      if (first) ReserveResults(EstimateCapacity(n, m_findProgress, textSize));
      const int64_t needed = m_findCount + n;
      if (needed > FindCapacity())
        ReserveResults(GrowCapacity(FindCapacity(), needed, needed + BytesLeft(m_findProgress, textSize)));
      // A finder without the store sends its results along: they join the blocks here.
      if (!report.Results.empty()) m_store->Append(report.Results);
    } catch (const std::bad_alloc&) {
      StopOnAllocationFailure();
      return;
    }
    m_findCount += n;
    m_findFakeCount = m_findCount;
  }
  if (first) m_target.RepaintFind();
  SetTimer(m_findStep >= 1 && m_findCount >= 1 && m_findProgress < 1);
  m_target.UpdateFind(false);
  // FindNext from index -1 selects result 0.
  if (first && m_findCount > 0) FindNext();
}

void TKViewSearch::FinderTerminate(uint64_t searchId) {
  if (m_searchId == 0 || searchId != m_searchId) return;
  // Nothing to give back: the blocks hold the results and no more than their last pages.
  m_findCapacity = m_findCount;
  m_sink.reset();
  m_finder = {};
  m_searchId = 0;
  // A finder always ends with a report at progress 1, which stops the animation; one that could
  // not make that report must not leave the estimate running.
  SetTimer(false);
  if (m_findCount == 0) m_target.RepaintFind();
}

void TKViewSearch::FindTimerTimer() {
  // Each report resets the fake count to the real one, so the estimate only runs ahead between
  // reports.
  m_findFakeCount += m_findStep;
  m_target.UpdateFind(true);
}

void TKViewSearch::GoToFindResult(int64_t index) {
  if (m_findCount == 0) return;
  // Example: with 5 results, index 5 wraps to 0 and -1 wraps to 4.
  if (index > m_findCount - 1) index = 0;
  if (index < 0) index = m_findCount - 1;
  m_findResultIndex = index;
  int64_t hitsBefore = 0;
  int64_t blockStart = 0;
  // blockStart is the first index of the returned block, so the target gets the position within
  // it.
  const std::span<const char* const> block = FindResults().BlockOf(index, blockStart);
  m_resultNode = m_target.LocateFindResult(index - blockStart, block, hitsBefore);
  // Without a row, the hit index and the selection keep their old values.
  if (m_resultNode == nullptr) return;
  m_target.SelectNode(m_resultNode);
  m_hitIndex = hitsBefore;
  m_target.UpdateFind(false);
}

void TKViewSearch::ForgetNodesBelow(TVNode* node) {
  // The row named by node is not freed itself, so a result on it is kept.
  if (m_resultNode != nullptr && m_resultNode != node && TVNodeStore::IsDescendantOrSelf(m_resultNode, node)) {
    m_resultNode = nullptr;
    m_hitIndex = -1;
  }
}

}  // namespace kv
