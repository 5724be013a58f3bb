// The view's load, search and close cycle without Qt, with finder threads really running, so
// that the sanitizers see the old document's text freed while its finder still reads it.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "tests/viewer/view_test_finder.h"
#include "viewer/json_finder.h"
#include "viewer/json_provider.h"
#include "viewer/node_tree.h"
#include "viewer/view_search.h"

namespace kv {
namespace {

// Calls queued by any thread, run by the test's thread; closing drops them.
class TQueueChannel final : public TKCallChannel {
 public:
  bool Post(std::function<void()> call) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed) return false;
    m_queue.push_back(std::move(call));
    return true;
  }
  void RunPending() {
    std::deque<std::function<void()>> calls;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      calls.swap(m_queue);
    }
    for (auto& call : calls) call();
  }
  void Close() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
    m_queue.clear();
  }

 private:
  std::mutex m_mutex;
  std::deque<std::function<void()>> m_queue;  // guarded by m_mutex
  bool m_closed = false;                      // guarded by m_mutex
};

// The rest of a view: the provider's rows stand in for the tree-view control.
class THeadlessView final : public TKFindTarget, public TKProviderView {
 public:
  void RepaintFind() override { ++Repaints; }
  void ClearFindCache() override {}
  void SetFindTimer(bool) override {}
  void UpdateFind(bool) override { ++Updates; }
  TVNode* LocateFindResult(int64_t index, std::span<const char* const> results, int64_t& hitsBefore) override {
    const char* pos = results[static_cast<size_t>(index)];
    TVNode* root = Tree.Store().Root();
    for (uint32_t i = 0; i < root->ChildCount; ++i) {
      const auto& data = root->Child(i)->GetData<TKJSONNodeData>();
      if (pos >= data.Name && pos < data.Value + data.ValueLen) {
        hitsBefore = 0;
        return root->Child(i);
      }
    }
    return nullptr;
  }
  void SelectNode(TVNode* node) override { Selected = node; }
  void ShowError(const std::string& message) override { Errors.push_back(message); }
  void Close() override {}

  TKPlainNodeTree Tree;
  TVNode* Selected = nullptr;
  int Repaints = 0;
  int Updates = 0;
  std::vector<std::string> Errors;
};

// Runs queued calls until the search has ended.
bool RunUntilFinished(TQueueChannel& channel, const TKViewSearch& search) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    channel.RunPending();
    if (!search.IsRunning()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// The paced test finder makes sure the reload lands in the middle of a search; the JSON
// finder is the one the program runs.
class ViewLoop : public ::testing::TestWithParam<TKFinderFactory> {};

INSTANTIATE_TEST_SUITE_P(Finders, ViewLoop, ::testing::Values(&test::TTestFinders::Create, &TKJSONFinder::Create));

TEST_P(ViewLoop, LoadSearchCloseWithReloadInTheMiddle) {
  const TKFinderFactory factory = GetParam();
  auto& finders = test::TTestFinders::Get();
  finders.BatchSize = 20;
  finders.PauseMicroseconds = 300;
  const int countA = 400;
  const int countB = 150;
  const std::string fileA = test::WriteArtifact("view_loop_a.json", test::NeedleDocument(countA));
  const std::string fileB = test::WriteArtifact("view_loop_b.json", test::NeedleDocument(countB));

  auto channel = std::make_shared<TQueueChannel>();
  {
    THeadlessView view;
    TKJSONProvider provider;
    provider.SetView(&view);
    provider.SetViewer(&view.Tree);
    TKViewSearch search(view, channel);
    for (int round = 0; round < 12; ++round) {
      const bool startWithA = round % 2 == 0;
      search.ResetFind();
      ASSERT_TRUE(provider.LoadFromFile(startWithA ? fileA : fileB));
      search.Find(provider.Text(), factory, "needle", 0);
      ASSERT_TRUE(search.IsRunning());
      // Let some batches of the first document arrive, then reload while its finder runs.
      for (int i = 0; i < 3 + round; ++i) {
        channel->RunPending();
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
      search.ResetFind();
      ASSERT_TRUE(provider.LoadFromFile(startWithA ? fileB : fileA));
      const TKTextRef text = provider.Text();
      search.Find(text, factory, "needle", 0);
      ASSERT_TRUE(RunUntilFinished(*channel, search));
      // Only the reloaded document's results count, each inside its text.
      EXPECT_EQ(search.FindCount(), startWithA ? countB : countA) << "round " << round;
      for (const char* result : search.FindResults()) {
        ASSERT_GE(result, text->Data());
        ASSERT_LT(result, text->End());
      }
      EXPECT_EQ(search.FindResultIndex(), 0);
      EXPECT_EQ(view.Selected, view.Tree.Store().Root()->Child(0));
      // Close in the middle of yet another search.
      search.Find(text, factory, "needle", 0);
      channel->RunPending();
      search.ResetFind();
      ASSERT_TRUE(provider.Close());
      channel->RunPending();
      EXPECT_EQ(search.FindCount(), 0);
    }
    // The owner goes away while a finder still runs: its later calls must find nothing.
    ASSERT_TRUE(provider.LoadFromFile(fileA));
    search.Find(provider.Text(), factory, "needle", 0);
    channel->RunPending();
    channel->Close();
    EXPECT_TRUE(view.Errors.empty());
  }
  EXPECT_TRUE(finders.WaitAllEnded());
}

}  // namespace
}  // namespace kv
