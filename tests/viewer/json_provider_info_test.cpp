#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "tests/viewer/provider_fixture.h"
#include "viewer/json_provider.h"

namespace kv {
namespace {

using test::TScratchFolder;

// The main thread's queue as the test runs it: posts from any thread, run on the test's.
class TPostQueue {
 public:
  void Post(std::function<void()> call) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(std::move(call));
    ++m_posted;
    m_changed.notify_all();
  }
  // Waits until count calls were posted in all, then runs those still queued.
  bool RunWhenPosted(size_t count) {
    std::deque<std::function<void()>> calls;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      if (!m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_posted >= count; })) return false;
      calls.swap(m_calls);
    }
    for (auto& call : calls) call();
    return true;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<std::function<void()>> m_calls;
  size_t m_posted = 0;
};

class TPostingView : public test::TRecordingView {
 public:
  TMainThreadPost MainThreadPost() override {
    return [queue = Queue](std::function<void()> call) { queue->Post(std::move(call)); };
  }
  void MoreInfo() override { ++MoreInfoCount; }

  std::shared_ptr<TPostQueue> Queue = std::make_shared<TPostQueue>();
  int MoreInfoCount = 0;
};

struct TInfoDocument {
  TInfoDocument() {
    Json.SetView(&View);
    Json.SetViewer(&Tree);
    View.Provider = &Json;
  }
  TKPlainNodeTree Tree;
  TPostingView View;
  TKJSONProvider Json;
};

TEST(JSONProviderInfo, StatisticsArriveThroughTheMainThread) {
  TScratchFolder folder;
  TInfoDocument doc;
  ASSERT_TRUE(doc.Json.LoadFromFile(folder.Write("a.json", R"({"a":1,"b":[true,null]})")));
  doc.Json.StartMoreInfo();
  EXPECT_FALSE(doc.Json.MoreInfoIsAvailable());
  ASSERT_TRUE(doc.View.Queue->RunWhenPosted(2));  // the count, then the end notice
  EXPECT_TRUE(doc.Json.MoreInfoIsAvailable());
  EXPECT_EQ(doc.View.MoreInfoCount, 1);
  EXPECT_EQ(doc.Json.Statistics(), (TKJSONInfo{4, 0, 1, 0, 1, 1, 1}));
}

TEST(JSONProviderInfo, ReloadDuringCountingShowsOnlyTheNewDocument) {
  TScratchFolder folder;
  std::string big = "[";
  for (int i = 0; i < 300'000; ++i) big += "{\"a\":[1,\"x\"]},";
  big += "0]";
  TInfoDocument doc;
  ASSERT_TRUE(doc.Json.LoadFromFile(folder.Write("big.json", big)));
  doc.Json.StartMoreInfo();
  ASSERT_TRUE(doc.Json.LoadFromFile(folder.Write("small.json", "[{},{}]")));  // stops the count
  EXPECT_FALSE(doc.Json.MoreInfoIsAvailable());
  doc.Json.StartMoreInfo();
  // The old thread posts its end (and maybe a count made before the stop), the new one two.
  ASSERT_TRUE(doc.View.Queue->RunWhenPosted(3));
  if (!doc.Json.MoreInfoIsAvailable()) {
    ASSERT_TRUE(doc.View.Queue->RunWhenPosted(4));
  }
  EXPECT_TRUE(doc.Json.MoreInfoIsAvailable());
  EXPECT_EQ(doc.Json.Statistics(), (TKJSONInfo{2, 2, 0, 0, 0, 0, 0}));
  EXPECT_EQ(doc.View.MoreInfoCount, 1);
}

TEST(JSONProviderInfo, UnreadableCountShowsNothing) {
  TScratchFolder folder;
  TInfoDocument doc;
  // Loads (the root's members read), but a nested name without its colon stops the count.
  ASSERT_TRUE(doc.Json.LoadFromFile(folder.Write("a.json", R"({"a":{"b" 1}})")));
  doc.Json.StartMoreInfo();
  ASSERT_TRUE(doc.View.Queue->RunWhenPosted(1));
  EXPECT_FALSE(doc.Json.MoreInfoIsAvailable());
  EXPECT_EQ(doc.View.MoreInfoCount, 0);
}

TEST(JSONProviderInfo, ReportsQueuedForAFreedProviderAreDropped) {
  TScratchFolder folder;
  TKPlainNodeTree tree;
  TPostingView view;
  auto json = std::make_unique<TKJSONProvider>();
  json->SetView(&view);
  json->SetViewer(&tree);
  ASSERT_TRUE(json->LoadFromFile(folder.Write("a.json", "[1,2]")));
  // Closing stops the count; the thread may still post, and the posts must find no provider.
  json->StartMoreInfo();
  json.reset();
  ASSERT_TRUE(view.Queue->RunWhenPosted(1));
  EXPECT_EQ(view.MoreInfoCount, 0);
}

}  // namespace
}  // namespace kv
