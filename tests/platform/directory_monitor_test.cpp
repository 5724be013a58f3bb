/*
 * Tests the inotify-based directory monitor: the mapping from event bits to inotify masks and from
 * masks to reported actions, its error texts, and its reports for real changes in a fresh folder
 * under /tmp. The monitor receives a post function from TCallQueue, so reports become visible only
 * when a test drains that queue on its own thread. The fixture watches one folder for the name
 * data.json without subfolders and collects each reported item. Next and ExpectNext consume the
 * items in arrival order. Time bounds check that deactivation and destruction end the worker
 * promptly.
 */
#include "platform/directory_monitor.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

namespace kv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Stands in for the main thread's event loop: the worker queues calls, the test runs them.
class TCallQueue {
 public:
  // The closure captures this, so the queue must outlive every monitor it is given.
  TMainThreadPost Post() {
    return [this](std::function<void()> call) {
      std::lock_guard lock(m_mutex);
      m_calls.push_back(std::move(call));
      // Wakes RunUntil or WaitQueued on the test thread.
      m_changed.notify_all();
    };
  }
  // Runs queued calls until done() holds or the time is up.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 3000ms) {
    // The deadline is fixed once, so the total wait stays bounded however many calls run.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      std::function<void()> call;
      {
        std::unique_lock lock(m_mutex);
        // On timeout it returns the final state of done(). Each call runs after the lock is
        // released, so a call that posts again cannot deadlock.
        if (!m_changed.wait_until(lock, deadline, [&] { return !m_calls.empty(); })) return done();
        call = std::move(m_calls.front());
        m_calls.pop_front();
      }
      call();
    }
    return true;
  }
  // Because done() never holds, this runs every call for the whole period. It is used to show that
  // nothing more arrives.
  void RunFor(std::chrono::milliseconds time) { RunUntil([] { return false; }, time); }
  // Only waits until something is queued; it runs nothing.
  bool WaitQueued(std::chrono::milliseconds timeout = 3000ms) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return !m_calls.empty(); });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<std::function<void()>> m_calls;
};

class DirectoryMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, giving a new, empty folder for each test.
    char pattern[] = "/tmp/kv_monitor_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_folder = pattern;
    m_monitor.SetDirectory(m_folder);
    m_monitor.SetFileNameFilter("data.json");
    m_monitor.WatchSubTree = false;
    m_monitor.OnDirectoryChange = [this](TDirectoryMonitor& sender, const TDirectoryItemInfo& item) {
      EXPECT_EQ(&sender, &m_monitor);
      m_items.push_back(item);
    };
  }
  void TearDown() override {
    // Deactivates before deleting the folder so the worker is not watching while it disappears.
    m_monitor.Deactivate();
    fs::remove_all(m_folder);
  }
  std::string Path(const std::string& name) const { return m_folder + "/" + name; }
  static void Write(const std::string& path, const std::string& text, std::ios::openmode mode = std::ios::trunc) {
    std::ofstream(path, std::ios::binary | mode) << text;
  }
  // Waits for the next reported item.
  TDirectoryItemInfo Next() {
    // On timeout this returns a default item, so the following expectations fail instead of
    // indexing past m_items.
    const size_t seen = m_delivered;
    if (!m_queue.RunUntil([&] { return m_items.size() > seen; })) return {};
    return m_items[m_delivered++];
  }
  void ExpectNext(const std::string& name, TDirectoryAction action) {
    const TDirectoryItemInfo item = Next();
    EXPECT_EQ(item.FullPath, Path(name));
    EXPECT_EQ(item.Action, action) << name;
  }

  std::string m_folder;
  TCallQueue m_queue;
  // Declared after m_queue, so it is destroyed first, while the queue its post function refers to
  // still exists.
  TDirectoryMonitor m_monitor{m_queue.Post()};
  std::vector<TDirectoryItemInfo> m_items;
  size_t m_delivered = 0;
};

TEST(DirectoryMonitorMapping, EventBitsToInotifyMasks) {
  const uint32_t names = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
  // Bits 0 and 1 both map to the name events: create, delete and both move halves.
  const uint32_t expected[8] = {names, names, IN_ATTRIB, IN_MODIFY, IN_CLOSE_WRITE, IN_ACCESS, IN_CREATE, IN_ATTRIB};
  for (int bit = 0; bit < 8; ++bit) {
    EXPECT_EQ(InotifyMaskForEvents(1u << bit), expected[bit]) << bit;
  }
  // The default set reports no plain write.
  EXPECT_EQ(InotifyMaskForEvents(DefaultDirectoryMonitorEvents), names | IN_ATTRIB);
  // A bit past the eight known ones maps to no mask.
  EXPECT_EQ(InotifyMaskForEvents(1u << 8), 0u);
}

TEST(DirectoryMonitorMapping, MasksToActions) {
  // The directory flag does not change the action, and masks with no mapping, such as open and
  // ignored, give daNone.
  const std::pair<uint32_t, TDirectoryAction> cases[] = {
      {IN_CREATE, daNew},          {IN_CREATE | IN_ISDIR, daNew},  {IN_DELETE, daRemoved},
      {IN_ATTRIB, daModified},     {IN_CLOSE_WRITE, daModified},   {IN_MODIFY, daModified},
      {IN_ACCESS, daModified},     {IN_MOVED_FROM, daRenamedOld},  {IN_MOVED_TO, daRenamedNew},
      {IN_OPEN, daNone},           {IN_IGNORED, daNone},
  };
  for (const auto& [mask, action] : cases) EXPECT_EQ(DirectoryActionForMask(mask), action) << mask;
}

TEST_F(DirectoryMonitorTest, ErrorsUseTheirTextsAndKeepTheMonitorInactive) {
  auto expectThrow = [](const std::function<void()>& call, const char* text) {
    try {
      call();
      ADD_FAILURE() << "no exception, expected: " << text;
    } catch (const TDirectoryMonitorException& error) {
      EXPECT_STREQ(error.what(), text);
    }
  };
  TCallQueue queue;
  TDirectoryMonitor empty(queue.Post());
  empty.Events = 0;  // tested before the (empty) folder
  expectThrow([&] { empty.Activate(); }, "Please specify event(s) to be monitored");
  empty.Events = DefaultDirectoryMonitorEvents;
  // An empty path, a missing path and a plain file are all refused with the same text.
  expectThrow([&] { empty.Activate(); }, "Please supply valid Directory");
  empty.SetDirectory(Path("missing"));
  expectThrow([&] { empty.Activate(); }, "Please supply valid Directory");
  Write(Path("plain"), "x");
  empty.SetDirectory(Path("plain"));
  expectThrow([&] { empty.Activate(); }, "Please supply valid Directory");
  EXPECT_FALSE(empty.IsActive());
  expectThrow([] { TDirectoryMonitorNotifier notifier(nullptr); },
              "Reference to TDirectoryMonitor instance must be specified");

  m_monitor.Activate();
  m_monitor.SetDirectory(m_folder);  // the same folder: nothing to refuse
  std::string upper = m_folder;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Linux names are case-sensitive: another spelling is another folder.
  expectThrow([&] { m_monitor.SetDirectory(upper); },
              "Currently still actively monitoring a Directory. Please deactivate first");
  // A refused change leaves the watched directory as it was. After deactivation the other spelling
  // is accepted.
  EXPECT_EQ(m_monitor.Directory(), m_folder);
  m_monitor.Deactivate();
  m_monitor.SetDirectory(upper);
  EXPECT_EQ(m_monitor.Directory(), upper);
}

TEST_F(DirectoryMonitorTest, ActivateTwiceStartsOnceAndDeactivateWhenInactiveIsQuiet) {
  int activated = 0;
  int deactivated = 0;
  m_monitor.OnActivate = [&](TDirectoryMonitor&) { ++activated; };
  m_monitor.OnDeactivate = [&](TDirectoryMonitor&) { ++deactivated; };
  // Deactivating an inactive monitor does not call OnDeactivate.
  m_monitor.Deactivate();
  EXPECT_EQ(deactivated, 0);
  m_monitor.Activate();
  m_monitor.Activate();
  EXPECT_TRUE(m_monitor.IsActive());
  EXPECT_EQ(activated, 1);
  Write(Path("data.json"), "{}");
  ExpectNext("data.json", daNew);
  m_queue.RunFor(100ms);
  // Waiting a while after the first report shows that the second Activate did not start another
  // watcher.
  EXPECT_EQ(m_items.size(), 1u) << "a second watcher would report twice";
  m_monitor.Deactivate();
  m_monitor.Deactivate();
  EXPECT_EQ(deactivated, 1);
}

TEST_F(DirectoryMonitorTest, DefaultEventsReportEachActionButNoPlainWrite) {
  Write(Path("data.json"), "{}");
  m_monitor.Activate();
  Write(Path("other.json"), "{}");          // another name: not reported
  Write(Path("data.json"), "[]", std::ios::app);  // a plain write: not in the default set
  ASSERT_EQ(::chmod(Path("data.json").c_str(), 0600), 0);
  // Of the changes above, only the chmod is in the default set, giving an attribute change
  // reported as daModified.
  ExpectNext("data.json", daModified);
  fs::rename(Path("data.json"), Path("moved.json"));
  fs::rename(Path("moved.json"), Path("data.json"));
  // The first rename reports data.json leaving. The second reports it arriving. The moved.json
  // halves are filtered out.
  ExpectNext("data.json", daRenamedOld);
  ExpectNext("data.json", daRenamedNew);
  fs::remove(Path("data.json"));
  ExpectNext("data.json", daRemoved);
  Write(Path("Data.JSON"), "{}");  // the file name filter ignores ASCII letter case
  ExpectNext("Data.JSON", daNew);
  m_queue.RunFor(100ms);
  // Every reported item has been consumed, so nothing unexpected arrived.
  EXPECT_EQ(m_items.size(), m_delivered);
}

TEST_F(DirectoryMonitorTest, CompletedWritesAndSavesByRenameAreSeenWhenAskedFor) {
  Write(Path("data.json"), "{}");
  // Adds the event bit for completed writes to the default set.
  m_monitor.Events = DefaultDirectoryMonitorEvents | DirectoryMonitorEventBit(dmeLastWrite);
  m_monitor.SetDirectory(m_folder + "/");  // a trailing delimiter is not doubled
  m_monitor.Activate();
  Write(Path("data.json"), "{\"a\": 1}");  // an editor saving in place
  ExpectNext("data.json", daModified);
  m_queue.RunFor(100ms);
  EXPECT_EQ(m_items.size(), m_delivered) << "one completed write, one report";
  // The temporary name is filtered out; only the rename onto data.json is reported.
  Write(Path("data.json.tmp"), "{\"a\": 2}");  // an editor saving by rename
  fs::rename(Path("data.json.tmp"), Path("data.json"));
  ExpectNext("data.json", daRenamedNew);
}

TEST_F(DirectoryMonitorTest, NothingArrivesAfterDeactivateAndTheWorkerEndsPromptly) {
  m_monitor.Activate();
  Write(Path("data.json"), "{}");
  // The report is posted but not yet run, so Deactivate must stop it from reaching the handler.
  ASSERT_TRUE(m_queue.WaitQueued());  // queued but not yet run
  const auto start = std::chrono::steady_clock::now();
  m_monitor.Deactivate();
  // The worker must end well under half a second rather than waiting out a long wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  fs::remove(Path("data.json"));
  m_queue.RunFor(200ms);
  EXPECT_TRUE(m_items.empty());

  // The destructor wakes a worker that sleeps in its wait, too.
  {
    TCallQueue queue;
    auto monitor = std::make_unique<TDirectoryMonitor>(queue.Post());
    monitor->SetDirectory(m_folder);
    monitor->Activate();
    const auto destroyStart = std::chrono::steady_clock::now();
    // Destroys the monitor while it is active, without calling Deactivate.
    monitor.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - destroyStart, 500ms);
  }
}

TEST_F(DirectoryMonitorTest, WorkerEndsWithoutReportWhenItsFolderGoes) {
  const std::string inner = Path("inner");
  fs::create_directory(inner);
  m_monitor.SetDirectory(inner);
  m_monitor.SetFileNameFilter("");
  // Runs the worker directly, without Activate, so its end can be observed through HasEnded.
  TDirectoryMonitorNotifier notifier(&m_monitor);
  fs::remove_all(inner);
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  while (!notifier.HasEnded() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(notifier.HasEnded());
  m_queue.RunFor(50ms);
  EXPECT_TRUE(m_items.empty());
}

TEST_F(DirectoryMonitorTest, SubTreeWatchingAndExclusion) {
  fs::create_directories(Path("a/b"));
  m_monitor.WatchSubTree = true;
  // A folder under this path is excluded from watching.
  m_monitor.ExcludeList = {Path("skip/")};
  m_monitor.Activate();
  Write(Path("a/b/data.json"), "{}");
  ExpectNext("a/b/data.json", daNew);
  fs::create_directories(Path("new/deep"));  // folders made while active are watched too
  fs::create_directories(Path("skip"));
  // The worker takes changes in order: once a later change is reported, the folders made before
  // it are watched, however slowly the worker runs.
  Write(Path("data.json"), "{}");
  ExpectNext("data.json", daNew);
  Write(Path("skip/data.json"), "{}");
  // The excluded file goes unreported: the next item must be new/data.json.
  Write(Path("new/data.json"), "{}");
  ExpectNext("new/data.json", daNew);
  fs::rename(Path("a"), Path("c"));  // a moved folder reports under its new name
  // A later change reported here shows that the worker has processed the rename of a to c.
  ASSERT_EQ(::chmod(Path("data.json").c_str(), 0600), 0);
  ExpectNext("data.json", daModified);
  fs::remove(Path("c/b/data.json"));
  ExpectNext("c/b/data.json", daRemoved);

  m_monitor.Deactivate();
  fs::remove(Path("data.json"));
  m_monitor.WatchSubTree = false;
  m_monitor.ExcludeList.clear();
  m_monitor.Activate();
  Write(Path("new/deep/data.json"), "{}");
  Write(Path("data.json"), "{}");
  // Without subtree watching, the file in new/deep is never reported, so data.json is the next
  // item.
  ExpectNext("data.json", daNew);  // the subfolder's file came first and was not reported
}

}  // namespace
}  // namespace kv
