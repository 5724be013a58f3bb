/*
 * Drives TKViewSearch through three fakes: a target that records each view call as a short word, a
 * channel that runs posted calls only when the test asks, and a factory that records finder
 * arguments instead of starting threads. A test starts a search with Find and then feeds finder
 * reports. It either calls FinderFound and FinderTerminate directly, or goes through the sink in
 * the finder's arguments and then the channel. It then checks counts, capacity, the animated
 * estimate, navigation and the order of the recorded calls. Reports carry the finder's id, and in
 * these tests only those of the current finder change anything.
 */
#include "viewer/view_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <new>
#include <string>
#include <vector>

namespace kv {
namespace {

// The calls a search makes, in order, as short words.
class TRecordingTarget final : public TKFindTarget {
 public:
  void RepaintFind() override { Calls.push_back("repaint"); }
  void ClearFindCache() override { Calls.push_back("clear-cache"); }
  void SetFindTimer(bool enabled) override { Calls.push_back(enabled ? "timer-on" : "timer-off"); }
  void UpdateFind(bool fake) override { Calls.push_back(fake ? "update-fake" : "update"); }
  // Gives an answer derived from the index, so tests can predict it: index 7 yields hitsBefore 1
  // and Nodes[3]. LocatedCount keeps the span's size, which shows whether the search offered every
  // received result or only one block of them.
  TVNode* LocateFindResult(int64_t index, std::span<const char* const> results, int64_t& hitsBefore) override {
    Calls.push_back("locate " + std::to_string(index));
    LocatedCount = static_cast<int64_t>(results.size());
    if (!Locatable) return nullptr;
    hitsBefore = index % 3;
    return &Nodes[static_cast<size_t>(index % 4)];
  }
  // Records the selected node as its position in Nodes, found by pointer difference, so "select 0"
  // means Nodes[0].
  void SelectNode(TVNode* node) override { Calls.push_back("select " + std::to_string(node - Nodes)); }

  int Count(const std::string& call) const { return static_cast<int>(std::count(Calls.begin(), Calls.end(), call)); }

  std::vector<std::string> Calls;
  bool Locatable = true;
  int64_t LocatedCount = 0;
  TVNode Nodes[4];
};

// Runs posted calls when the test says so; closing drops what is queued.
class TManualChannel final : public TKCallChannel {
 public:
  // Once Closed is set, this refuses the call, returns false and queues nothing; the search's sink
  // then returns false from Report.
  bool Post(std::function<void()> call) override {
    if (Closed) return false;
    Queue.push_back(std::move(call));
    return true;
  }
  // Checks the queue afresh after each call, so calls posted while running also run before RunAll
  // returns. Each call is moved out and popped before it runs, so a call that posts another does
  // not disturb the element in use.
  void RunAll() {
    while (!Queue.empty()) {
      auto call = std::move(Queue.front());
      Queue.pop_front();
      call();
    }
  }
  std::deque<std::function<void()>> Queue;
  bool Closed = false;
};

// The finders the search started: their arguments and the handles given back.
struct TStartedFinder {
  TKStringFinderArgs Args;
  TKThreadHandle Handle;
};
// Shared by every test; SetUp clears both so that one test's finders and failure switch do not
// carry into the next.
std::vector<TStartedFinder> g_started;
bool g_failStart = false;

// Stands in for starting a finder thread. With g_failStart it throws the system_error a failed
// thread start raises; otherwise it records the arguments with a new id and a fresh stop flag.
// Tests read StopRequested on the recorded handle to see whether the search asked that finder to
// stop.
TKThreadHandle FakeFactory(TKStringFinderArgs args) {
  if (g_failStart) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  TKThreadHandle handle{NewThreadId(), TWorkerHandle(std::make_shared<TStopFlag>())};
  g_started.push_back({std::move(args), handle});
  return handle;
}

class ViewSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    g_started.clear();
    g_failStart = false;
  }
  // Builds a report whose results are consecutive positions of the fixture's text, so the final
  // order can be checked position by position: Batch(id, 300, 99, 0.02f) carries text+300 through
  // text+398.
  TKStringFinderReport Batch(uint64_t id, int64_t from, int64_t count, float progress) {
    TKStringFinderReport report;
    report.SearchId = id;
    for (int64_t i = 0; i < count; ++i) report.Results.push_back(text->Data() + from + i);
    report.Progress = progress;
    return report;
  }
  // Starts a search and returns its finder's id.
  uint64_t Start(const std::string& value = "a") {
    search.Find(text, FakeFactory, value, FinderOptionBit(ksfoRegex));
    // Returns 0 only when no finder has been recorded at all.
    return g_started.empty() ? 0 : g_started.back().Handle.Id;
  }

  // Declared before search, which is built from target and channel; members are built in
  // declaration order, so placing these below search would hand it unconstructed objects.
  TRecordingTarget target;
  std::shared_ptr<TManualChannel> channel = std::make_shared<TManualChannel>();
  TKViewSearch search{target, channel};
  // Tests that need a larger text replace this before calling Start, since Start reads the member
  // at call time.
  TKTextRef text = TKText::FromString(std::string(100000, 'a'));
};

// The first reserve is the batch divided by the clamped progress, e.g. 300 / 0.5 = 600 and 7 /
// 0.25 = 28. That figure is then held between the batch itself, a cap from the bytes still to
// search, and 16 Mi entries.
TEST(ViewSearchCapacity, FirstBatchEstimate) {
  const int64_t large = int64_t{1} << 33;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    int64_t batch;
    float progress;
    int64_t textSize;
    int64_t expected;
  } cases[] = {
      {300, 0.01f, large, 30000},                    // the batch scaled by the part searched
      {300, 0.0f, large, 300000},                    // progress below 0.001 counts as 0.001
      {300, nan, large, 300000},                     // and so does one that is not a number
      {300, 0.5f, large, 600},
      {300, 1.0f, large, 300},                       // a finished search needs no more room
      {7, 0.25f, large, 28},
      {300, 0.01f, 1000, 300 + 991},                 // at most one more result per byte left
      {300, 0.0f, 250, 550},
      {10'000'000, 0.01f, large, 16 * 1024 * 1024},  // at most 16 Mi entries
      {20'000'000, 0.5f, large, 20'000'000},         // but never less than the batch
  };
  for (const Case& c : cases)
    EXPECT_EQ(TKViewSearch::EstimateCapacity(c.batch, c.progress, c.textSize), c.expected)
        << c.batch << " at " << c.progress << " in " << c.textSize;
}

TEST(ViewSearchCapacity, GrowsGeometricallyWithinTheLimit) {
  struct Case {
    int64_t capacity, needed, limit, expected;
  } cases[] = {
      {1000, 1001, 1'000'000, 1500},
      {1000, 1800, 1'000'000, 1800},
      {1000, 1001, 1200, 1200},  // no room beyond the bytes left
      {1000, 1300, 1200, 1300},  // but always room for what arrived
      {0, 1, 10, 1},
  };
  // Growth takes half as much again, at least what is needed, and stays under the limit unless
  // more arrived. So 1000 grows to 1500, and 3·2^31 grows to 9·2^30, past what 32 bits hold.
  for (const Case& c : cases)
    EXPECT_EQ(TKViewSearch::GrowCapacity(c.capacity, c.needed, c.limit), c.expected) << c.capacity << " " << c.needed;
  // Counts beyond 32 bits.
  EXPECT_EQ(TKViewSearch::GrowCapacity(int64_t{3} << 31, (int64_t{3} << 31) + 1, int64_t{1} << 40), int64_t{9} << 30);
}

// Neither a null nor an empty text reaches the target or the factory, and the value is not kept
// either.
TEST_F(ViewSearch, FindWithoutTextDoesNothing) {
  search.Find(nullptr, FakeFactory, "a", 0);
  search.Find(TKText::FromString(""), FakeFactory, "a", 0);
  EXPECT_TRUE(target.Calls.empty());
  EXPECT_TRUE(g_started.empty());
  EXPECT_EQ(search.FindValue(), "");
}

// A 500-result batch at half progress first turns the estimate timer on. The empty search must
// therefore turn it off and stop the running finder, then clear and redraw.
TEST_F(ViewSearch, EmptyValueUpdatesWithoutFinder) {
  const uint64_t id = Start("a");
  search.FinderFound(Batch(id, 0, 500, 0.5f));
  ASSERT_TRUE(search.FindTimerEnabled());
  target.Calls.clear();
  search.Find(text, FakeFactory, "", 0);
  EXPECT_EQ(g_started.size(), 1u);
  EXPECT_TRUE(g_started[0].Handle.Worker.StopRequested());
  EXPECT_EQ(target.Calls, (std::vector<std::string>{"timer-off", "clear-cache", "update", "repaint"}));
  EXPECT_EQ(search.FindCount(), 0);
  EXPECT_FALSE(search.IsRunning());
}

TEST_F(ViewSearch, StartsFinderWithTheSearch) {
  Start("needle");
  ASSERT_EQ(g_started.size(), 1u);
  const TKStringFinderArgs& args = g_started[0].Args;
  EXPECT_EQ(args.Text, text);
  EXPECT_EQ(args.Pattern, "needle");
  EXPECT_EQ(args.Start, 1);
  EXPECT_EQ(args.Interval, 100);
  EXPECT_EQ(args.Options, FinderOptionBit(ksfoRegex));
  // Starting clears the cache and repaints but sends no update; the first update comes with the
  // first report.
  EXPECT_EQ(target.Calls, (std::vector<std::string>{"clear-cache", "repaint"}));
  EXPECT_TRUE(search.IsRunning());
  EXPECT_EQ(search.FindValue(), "needle");
}

TEST_F(ViewSearch, NoFinderClassOrNoThreadStartsNothing) {
  search.Find(text, nullptr, "a", 0);
  EXPECT_FALSE(search.IsRunning());
  EXPECT_EQ(search.FindValue(), "a");
  g_failStart = true;
  target.Calls.clear();
  search.Find(text, FakeFactory, "a", 0);
  EXPECT_FALSE(search.IsRunning());
  // Find catches the thrown system_error: the search is left not running, and an extra update
  // follows the repaint.
  EXPECT_EQ(target.Calls, (std::vector<std::string>{"clear-cache", "repaint", "update"}));
}

TEST_F(ViewSearch, EstimateAnimatesUntilTheEnd) {
  text = TKText::FromString(std::string(1'000'000, 'a'));
  const uint64_t id = Start();
  target.Calls.clear();
  search.FinderFound(Batch(id, 0, 0, 0));  // the start report
  EXPECT_EQ(target.Calls, (std::vector<std::string>{"update"}));
  target.Calls.clear();

  // With a million bytes the estimate is 300 / 0.01 = 30,000 entries, and the first result is
  // located and selected at once.
  search.FinderFound(Batch(id, 0, 300, 0.01f));
  EXPECT_EQ(search.FindCapacity(), 30000);
  EXPECT_EQ(search.FindStep(), 3);
  EXPECT_TRUE(search.FindTimerEnabled());
  EXPECT_EQ(search.FindCount(), 300);
  EXPECT_EQ(search.FindResultIndex(), 0);
  EXPECT_EQ(search.ResultNode(), &target.Nodes[0]);
  EXPECT_EQ(target.Calls, (std::vector<std::string>{"repaint", "timer-on", "update", "locate 0", "select 0", "update"}));

  target.Calls.clear();
  // Each timer tick raises the shown count by the step: 300 + 2 × 3 = 306, while the true count
  // stays 300.
  search.FindTimerTimer();
  search.FindTimerTimer();
  EXPECT_EQ(search.FindFakeCount(), 306);
  EXPECT_EQ(target.Calls, (std::vector<std::string>{"update-fake", "update-fake"}));

  // A later batch resets the display to the true count and keeps the current result.
  target.Calls.clear();
  search.FinderFound(Batch(id, 300, 99, 0.02f));
  EXPECT_EQ(search.FindFakeCount(), 399);
  EXPECT_EQ(search.FindStep(), 0);
  EXPECT_FALSE(search.FindTimerEnabled());
  EXPECT_EQ(search.FindResultIndex(), 0);
  EXPECT_EQ(target.Calls, (std::vector<std::string>{"timer-off", "update"}));

  search.FinderFound(Batch(id, 399, 200, 0.03f));
  EXPECT_TRUE(search.FindTimerEnabled());
  target.Calls.clear();
  // Progress 1.0 turns the timer off without any FinderTerminate. The terminate then trims the
  // reserve down to the 699 results held.
  search.FinderFound(Batch(id, 599, 100, 1.0f));  // the final report
  EXPECT_FALSE(search.FindTimerEnabled());
  EXPECT_EQ(search.FindCount(), 699);
  search.FinderTerminate(id);
  EXPECT_FALSE(search.IsRunning());
  EXPECT_EQ(search.FindCapacity(), 699);
  EXPECT_EQ(target.Calls, (std::vector<std::string>{"timer-off", "update"}));
  // Results keep the finder's order.
  auto results = search.FindResults();
  for (int64_t i = 0; i < 699; ++i) ASSERT_EQ(results[static_cast<size_t>(i)], text->Data() + i);
  EXPECT_EQ(search.FindValue(), "a");  // hits stay painted until the next reset
}

TEST_F(ViewSearch, BatchesGrowTheArrayGeometrically) {
  text = TKText::FromString(std::string(10'000'000, 'a'));
  const uint64_t id = Start();
  search.FinderFound(Batch(id, 0, 1000, 0.5f));  // estimate 2000
  EXPECT_EQ(search.FindCapacity(), 2000);
  int64_t reallocations = 0;
  int64_t last = search.FindCapacity();
  for (int64_t i = 1; i < 200; ++i) {
    search.FinderFound(Batch(id, i * 1000, 1000, 0.5f + float(i) / 1000));
    if (search.FindCapacity() != last) ++reallocations;
    last = search.FindCapacity();
  }
  EXPECT_EQ(search.FindCount(), 200'000);
  EXPECT_LE(reallocations, 12);  // 2000 * 1.5^12 > 200,000
}

// With no results the index stays -1 and the view is repainted only once, across two reports and
// the terminate.
TEST_F(ViewSearch, SearchWithoutResultsRepaintsOnce) {
  const uint64_t id = Start();
  target.Calls.clear();
  search.FinderFound(Batch(id, 0, 0, 0));
  search.FinderFound(Batch(id, 0, 0, 1.0f));
  search.FinderTerminate(id);
  EXPECT_EQ(target.Count("repaint"), 1);
  EXPECT_EQ(target.Count("update"), 2);
  EXPECT_EQ(search.FindResultIndex(), -1);
  EXPECT_FALSE(search.FindTimerEnabled());
}

// An Invalid report marks the search, and ResetFind clears the mark.
TEST_F(ViewSearch, InvalidExpressionReachesTheView) {
  const uint64_t id = Start("(");
  TKStringFinderReport report = Batch(id, 0, 0, 1.0f);
  report.Invalid = true;
  search.FinderFound(report);
  EXPECT_TRUE(search.InvalidFind());
  search.ResetFind();
  EXPECT_FALSE(search.InvalidFind());
}

TEST_F(ViewSearch, StaleReportsAreIgnored) {
  const uint64_t old = Start("a");
  search.FinderFound(Batch(old, 0, 10, 0.1f));
  const uint64_t current = Start("b");
  ASSERT_NE(old, current);
  // Starting a second search stops the first finder in two ways: its stop flag is set, and its
  // sink's Report now returns false.
  EXPECT_TRUE(g_started[0].Handle.Worker.StopRequested());
  EXPECT_TRUE(g_started[0].Args.Sink->Report(Batch(old, 0, 1, 0.2f)) == false);  // the old finder is told to stop
  target.Calls.clear();
  // Reports carrying the old id, a terminate included, call nothing on the target and leave the
  // new search running.
  search.FinderFound(Batch(old, 10, 50, 0.5f));
  search.FinderTerminate(old);
  EXPECT_TRUE(target.Calls.empty());
  EXPECT_EQ(search.FindCount(), 0);
  EXPECT_TRUE(search.IsRunning());
  // After a reset the current finder's reports are stale too.
  search.ResetFind();
  target.Calls.clear();
  search.FinderFound(Batch(current, 0, 5, 0.5f));
  search.FinderTerminate(current);
  EXPECT_TRUE(target.Calls.empty());
  EXPECT_EQ(search.FindCount(), 0);
}

TEST_F(ViewSearch, SinkDeliversThroughTheChannel) {
  const uint64_t id = Start();
  auto sink = g_started[0].Args.Sink;
  EXPECT_TRUE(sink->Report(Batch(id, 0, 3, 0.5f)));
  sink->Terminated(id);
  EXPECT_EQ(search.FindCount(), 0);  // nothing runs before the owner's thread takes it
  channel->RunAll();
  EXPECT_EQ(search.FindCount(), 3);
  EXPECT_FALSE(search.IsRunning());
  // A closed channel drops the call and stops the finder.
  const uint64_t next = Start();
  // With the channel closed the sink cannot post, so Report returns false and the queue stays
  // empty.
  channel->Closed = true;
  EXPECT_FALSE(g_started[1].Args.Sink->Report(Batch(next, 0, 3, 0.5f)));
  EXPECT_TRUE(channel->Queue.empty());
}

TEST_F(ViewSearch, ReportsQueuedBehindABusyThreadArriveAsOne) {
  const uint64_t id = Start();
  auto sink = g_started[0].Args.Sink;
  ASSERT_TRUE(sink->Report(Batch(id, 0, 0, 0)));  // the start report
  ASSERT_TRUE(sink->Report(Batch(id, 0, 3, 0.1f)));
  ASSERT_TRUE(sink->Report(Batch(id, 3, 4, 0.2f)));
  ASSERT_TRUE(sink->Report(Batch(id, 7, 5, 0.3f)));
  // While the first posted call waits untaken, later reports merge into it instead of posting
  // again. Four reports make one entry holding 0 + 3 + 4 + 5 = 12 results and the last progress,
  // 0.3.
  EXPECT_EQ(channel->Queue.size(), 1u);
  target.Calls.clear();
  channel->RunAll();
  EXPECT_EQ(search.FindCount(), 12);
  EXPECT_FLOAT_EQ(search.FindProgress(), 0.3f);
  EXPECT_EQ(target.Count("update"), 2);  // the merged report, then the move to the first result
  for (int64_t i = 0; i < 12; ++i) ASSERT_EQ(search.FindResults()[size_t(i)], text->Data() + i);
  // Once taken, the next report travels on its own.
  ASSERT_TRUE(sink->Report(Batch(id, 12, 1, 0.4f)));
  sink->Terminated(id);
  EXPECT_EQ(channel->Queue.size(), 2u);
  channel->RunAll();
  EXPECT_EQ(search.FindCount(), 13);
  EXPECT_FALSE(search.IsRunning());
}

TEST_F(ViewSearch, ResultsInTheStoreAreCountedNotCopied) {
  text = TKText::FromString(std::string(size_t(TKResultBlocks::BlockEntries) + 100, 'a'));
  const uint64_t id = Start();
  // The finder can append results straight into the store given in its arguments. The report's
  // Stored count then tells the search how many there are, with nothing in Results.
  TKResultBlocks& store = *g_started[0].Args.Store;
  for (int64_t i = 0; i < TKResultBlocks::BlockEntries + 10; ++i) store.Append(text->Data() + i);
  TKStringFinderReport report = Batch(id, 0, 0, 1.0f);
  report.Stored = TKResultBlocks::BlockEntries + 10;
  search.FinderFound(std::move(report));
  search.FinderTerminate(id);
  EXPECT_EQ(search.FindCount(), TKResultBlocks::BlockEntries + 10);
  EXPECT_EQ(search.FindCapacity(), search.FindCount());
  EXPECT_EQ(search.FindResults()[size_t(TKResultBlocks::BlockEntries + 9)], text->Data() + TKResultBlocks::BlockEntries + 9);
  // The row of a result is looked up in the block that holds it.
  target.Calls.clear();
  // BlockEntries + 3 lies in the second block, which holds 10 entries, so the target is given
  // local index 3 within a span of 10.
  search.GoToFindResult(TKResultBlocks::BlockEntries + 3);
  EXPECT_EQ(target.Calls.front(), "locate 3");
  EXPECT_EQ(target.LocatedCount, 10);
  EXPECT_EQ(search.FindResultIndex(), TKResultBlocks::BlockEntries + 3);
}

TEST_F(ViewSearch, NavigationWrapsBothWays) {
  const uint64_t id = Start();
  search.FinderFound(Batch(id, 0, 5, 0.5f));  // still running
  EXPECT_EQ(search.FindResultIndex(), 0);
  struct Step {
    bool next;
    int64_t expected;
  } steps[] = {{false, 4}, {false, 3}, {true, 4}, {true, 0}, {true, 1}};
  for (const Step& step : steps) {
    step.next ? search.FindNext() : search.FindPrevious();
    EXPECT_EQ(search.FindResultIndex(), step.expected);
    EXPECT_EQ(search.HitIndex(), step.expected % 3);
    EXPECT_EQ(search.ResultNode(), &target.Nodes[step.expected % 4]);
  }
  EXPECT_EQ(target.LocatedCount, 5);  // only received results are offered
  // Out-of-range indexes are not taken modulo the count: -7 goes to the last result and 99 to the
  // first, where -7 mod 5 would give 3.
  search.GoToFindResult(-7);
  EXPECT_EQ(search.FindResultIndex(), 4);
  search.GoToFindResult(99);
  EXPECT_EQ(search.FindResultIndex(), 0);
}

TEST_F(ViewSearch, NavigationWithoutResultsOrRowsChangesLittle) {
  search.FindNext();
  EXPECT_EQ(search.FindResultIndex(), -1);
  EXPECT_TRUE(target.Calls.empty());

  const uint64_t id = Start();
  search.FinderFound(Batch(id, 0, 5, 0.5f));
  // With rows that cannot be located, the index still moves but no node is selected. The hit count
  // found earlier at index 0 stays.
  target.Locatable = false;
  target.Calls.clear();
  search.FindNext();
  EXPECT_EQ(search.FindResultIndex(), 1);
  EXPECT_EQ(search.ResultNode(), nullptr);
  EXPECT_EQ(search.HitIndex(), 0);  // from the last row found
  EXPECT_EQ(target.Calls, (std::vector<std::string>{"locate 1"}));
}

// A search whose memory runs out at a given capacity.
class TLimitedSearch final : public TKViewSearch {
 public:
  using TKViewSearch::TKViewSearch;
  int64_t Limit = 0;

 protected:
  // Overrides the protected reserve step to throw bad_alloc above Limit, so that an allocation
  // failure occurs at a chosen capacity.
  void ReserveResults(int64_t capacity) override {
    if (capacity > Limit) throw std::bad_alloc();
    TKViewSearch::ReserveResults(capacity);
  }
};

TEST_F(ViewSearch, AllocationFailureKeepsResultsAndStops) {
  TLimitedSearch limited(target, channel);
  limited.Limit = 2000;
  limited.Find(text, FakeFactory, "a", 0);
  const uint64_t id = g_started.back().Handle.Id;
  limited.FinderFound(Batch(id, 0, 1000, 0.5f));  // reserves 2000
  limited.FinderFound(Batch(id, 1000, 900, 0.6f));
  target.Calls.clear();
  // 1900 + 900 = 2800 needs more than the 2000 reserved, and growing past 2000 throws. The 1900
  // results held stay, the finder is told to stop, and the animation ends with an update.
  limited.FinderFound(Batch(id, 1900, 900, 0.7f));  // needs more than the limit
  EXPECT_EQ(limited.FindCount(), 1900);
  EXPECT_EQ(limited.FindFakeCount(), 1900);
  EXPECT_FALSE(limited.IsRunning());
  EXPECT_TRUE(g_started.back().Handle.Worker.StopRequested());
  EXPECT_FALSE(limited.FindTimerEnabled());
  EXPECT_EQ(target.Calls.back(), "update");
  EXPECT_EQ(limited.FindResultIndex(), 0);  // the current result stays
  // What the stopped finder still sends is ignored.
  limited.FinderFound(Batch(id, 2800, 10, 0.8f));
  limited.FinderTerminate(id);
  EXPECT_EQ(limited.FindCount(), 1900);
  // Navigation still runs over the kept results after the failure.
  limited.FindNext();
  EXPECT_EQ(limited.FindResultIndex(), 1);

  // Failing on the very first batch leaves an empty, repainted search.
  limited.Limit = 10;
  // A limit of 10 makes the very first reserve, 100 / 0.5 = 200, fail. Nothing is held, so the
  // search ends empty with a repaint and an update.
  limited.Find(text, FakeFactory, "a", 0);
  const uint64_t second = g_started.back().Handle.Id;
  target.Calls.clear();
  limited.FinderFound(Batch(second, 0, 100, 0.5f));
  EXPECT_EQ(limited.FindCount(), 0);
  EXPECT_FALSE(limited.IsRunning());
  EXPECT_EQ(target.Calls, (std::vector<std::string>{"repaint", "update"}));
}

TEST_F(ViewSearch, FreedRowsAreForgotten) {
  TVNodeStore store;
  // SetChildCount returns the new children as an array: top[0] and top[1] are the rows under the
  // root, and child[0] through child[2] are the rows under top[0].
  TVNode* top = store.SetChildCount(store.Root(), 2);
  TVNode* child = store.SetChildCount(&top[0], 3);
  // The current result is a real row below top[0].
  struct TRowTarget final : TKFindTarget {
    TVNode* Row;
    void RepaintFind() override {}
    void ClearFindCache() override {}
    void SetFindTimer(bool) override {}
    void UpdateFind(bool) override {}
    TVNode* LocateFindResult(int64_t, std::span<const char* const>, int64_t& before) override {
      before = 1;
      return Row;
    }
    void SelectNode(TVNode*) override {}
  } rowTarget;
  rowTarget.Row = &child[1];
  TKViewSearch rows(rowTarget, channel);
  rows.Find(text, FakeFactory, "a", 0);
  rows.FinderFound(Batch(g_started.back().Handle.Id, 0, 2, 0.5f));
  ASSERT_EQ(rows.ResultNode(), &child[1]);
  rows.ForgetNodesBelow(&top[1]);  // another subtree
  EXPECT_EQ(rows.ResultNode(), &child[1]);
  rows.ForgetNodesBelow(&child[1]);  // its own children change, the row stays
  EXPECT_EQ(rows.ResultNode(), &child[1]);
  // Forgetting below an ancestor of the current row drops that row and resets its hit index to -1.
  rows.ForgetNodesBelow(&top[0]);
  EXPECT_EQ(rows.ResultNode(), nullptr);
  EXPECT_EQ(rows.HitIndex(), -1);
}

}  // namespace
}  // namespace kv
