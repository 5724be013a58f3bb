/*
 * Tests TKView, which keeps one provider and one tree-view control for a format, loads files into
 * them, runs searches on finder threads and takes their reports back on the main thread. The
 * fixture fills the global ViewerClasses and FinderClasses tables for JSON with test classes and
 * resets them in TearDown after every finder has ended. Some tests swap in TManualFinders, which
 * starts nothing, so the test plays the finder through its sink and can check search ids, stale
 * reports and the estimate timer. The last suite uses the real JSON tree-view control and finder
 * to check navigation through collapsed rows.
 */
#include "viewer/qt/document_view.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "tests/viewer/view_test_finder.h"
#include "viewer/json_finder.h"
#include "viewer/json_provider.h"
#include "viewer/qt/json_viewer.h"

namespace kv {
namespace {

// One QApplication per process, as in the other Qt tests; the static argc and argv must outlive
// it.
QApplication& App() {
  static int argc = 1;
  static char name[] = "document_view_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// A tree-view control whose rows are the top-level rows of the provider; a result belongs to
// the row whose raw text holds it.
class TTestViewer final : public TKViewer {
 public:
  // Created counts instances across all tests, so a test compares it before and after instead of
  // expecting an absolute value.
  explicit TTestViewer(QWidget* owner) : TKViewer(owner) { ++Created; }
  static inline int Created = 0;

  // Scans top-level rows only: a position belongs to the row whose span runs from its name up to
  // the end of its value. Nested rows are never returned, and a position outside every span, such
  // as the root's brackets, gives null.
  TVNode* GetNodeByOffset(const char* pos) override {
    TVNode* root = RootNode();
    for (uint32_t i = 0; i < root->ChildCount; ++i) {
      const auto& data = root->Child(i)->GetData<TKJSONNodeData>();
      if (pos >= data.Name && pos < data.Value + data.ValueLen) return root->Child(i);
    }
    return nullptr;
  }
  // Counts its calls in Located; a found row reports no other hits, so both counts become zero,
  // and they are left untouched when no row holds the result.
  TVNode* GetNodeByFindResult(int32_t index, std::span<const char* const> results, int32_t& hitsBefore,
                              int32_t& hitsAfter) override {
    ++Located;
    TVNode* node = GetNodeByOffset(results[static_cast<size_t>(index)]);
    if (node == nullptr) return nullptr;
    hitsBefore = 0;
    hitsAfter = 0;
    return node;
  }
  void DrawTreeLine(QPainter&, TVNode*, bool, int, int, int, int, int) override {}
  void GetNodePath(std::string& path, TVNode*) override { path.clear(); }

  int Located = 0;
};

TKViewer* CreateTestViewer(QWidget* owner) { return new TTestViewer(owner); }

// Records messages instead of opening a modal box, so tests can check errors without running an
// event loop.
class TRecordingErrorBox final : public TKErrorBox {
 public:
  void Show(QWidget*, const std::string& message) override { Messages.push_back(message); }
  std::vector<std::string> Messages;
};

// Finders started by hand: the test plays the finder through the sink it was given.
struct TManualFinders {
  // Static because the factory is a plain function pointer; SetUp clears both vectors before each
  // test.
  static inline std::vector<TKStringFinderArgs> Started;
  static inline std::vector<TKThreadHandle> Handles;
  static TKThreadHandle Create(TKStringFinderArgs args) {
    Started.push_back(std::move(args));
    // Each handle gets a fresh thread id and its own stop flag. No thread runs, so reports arrive
    // only when the test calls the sink with that id.
    Handles.push_back({NewThreadId(), TWorkerHandle(std::make_shared<TStopFlag>())});
    return Handles.back();
  }
};

class View : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    RegisterJSONProvider();
    // The tables are global and indexed by format; TearDown sets these entries back to null so no
    // other suite sees the test classes.
    ViewerClasses[kfJSON] = CreateTestViewer;
    FinderClasses[kfJSON] = test::TTestFinders::Create;
    TManualFinders::Started.clear();
    TManualFinders::Handles.clear();
    parent = std::make_unique<QWidget>();
    parent->resize(400, 300);
    view = std::make_unique<TKView>(parent.get());
    errors = std::make_shared<TRecordingErrorBox>();
    view->SetErrorBox(errors);
    // Every find update is kept with its sender and whether it came from the estimate timer (fake)
    // or from real results.
    view->OnUpdateFind = [this](TKView* sender, bool fake) { updates.push_back({sender, fake}); };
  }
  void TearDown() override {
    // The view goes before the parent widget, and both before the wait, so the view can stop its
    // search; the provider is unregistered only after every test finder has ended.
    view.reset();
    parent.reset();
    EXPECT_TRUE(test::TTestFinders::Get().WaitAllEnded());
    UnregisterJSONProvider();
    ViewerClasses[kfJSON] = nullptr;
    FinderClasses[kfJSON] = nullptr;
  }
  // Runs the event loop until the search has ended.
  bool RunUntilFinished() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      // Each pass runs events for up to 5 ms, so queued reports are delivered; the loop gives up
      // after 20 seconds.
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      if (!view->Search().IsRunning()) return true;
    }
    return false;
  }
  // Builds a report of count consecutive pointers starting 10 bytes into the loaded text, so all
  // of them lie inside the document; count 300 gives offsets 10 through 309.
  TKStringFinderReport Batch(uint64_t id, int count, float progress) {
    TKStringFinderReport report;
    report.SearchId = id;
    const char* data = view->Provider()->Text()->Data();
    for (int i = 0; i < count; ++i) report.Results.push_back(data + 10 + i);
    report.Progress = progress;
    return report;
  }

  struct TUpdate {
    TKView* Sender;
    bool Fake;
  };
  std::unique_ptr<QWidget> parent;
  std::unique_ptr<TKView> view;
  std::shared_ptr<TRecordingErrorBox> errors;
  std::vector<TUpdate> updates;
};

TEST_F(View, FindWithoutDocumentDoesNothing) {
  const int started = test::TTestFinders::Get().Started();
  view->Find("needle", 0);
  EXPECT_TRUE(updates.empty());
  EXPECT_EQ(view->Provider(), nullptr);
  ASSERT_TRUE(view->LoadFromFile(test::WriteArtifact("document_view_small.json", test::NeedleDocument(3))));
  view->Close();
  view->Find("needle", 0);
  EXPECT_TRUE(updates.empty());
  // Neither the empty view nor the closed one started a finder.
  EXPECT_EQ(test::TTestFinders::Get().Started(), started);
  EXPECT_FALSE(view->Search().IsRunning());
}

TEST_F(View, SetupFormatNeedsParentAndClasses) {
  // Formats with no registered classes and a view without a parent are refused.
  EXPECT_FALSE(view->SetupFormat(kfXML));
  EXPECT_FALSE(view->SetupFormat(kfUnknown));
  EXPECT_FALSE(view->SetupFormat(kfNone));
  TKView orphan(nullptr);
  EXPECT_FALSE(orphan.SetupFormat(kfJSON));
  EXPECT_TRUE(view->SetupFormat(kfJSON));
  ASSERT_NE(view->Viewer(), nullptr);
  EXPECT_EQ(view->Viewer()->parentWidget(), parent.get());
  EXPECT_EQ(view->Viewer()->View, view.get());
  EXPECT_EQ(view->Viewer()->Provider, view->Provider());
  EXPECT_EQ(view->Provider()->View(), view.get());
  // A new parent takes the control along.
  QWidget other;
  // Reparenting the view moves its control to the new parent and leaves none behind in the old
  // one.
  view->SetParent(&other);
  EXPECT_EQ(view->Viewer()->parentWidget(), &other);
  EXPECT_TRUE(parent->findChildren<TKViewer*>().isEmpty());
  view->SetParent(parent.get());
  EXPECT_EQ(view->Viewer()->parentWidget(), parent.get());
}

TEST_F(View, LoadsKeepOnePairPerView) {
  const int before = TTestViewer::Created;
  const std::string a = test::WriteArtifact("document_view_a.json", test::NeedleDocument(5));
  const std::string b = test::WriteArtifact("document_view_b.json", test::NeedleDocument(7));
  ASSERT_TRUE(view->LoadFromFile(a));
  TKProvider* provider = view->Provider();
  TKViewer* viewer = view->Viewer();
  EXPECT_EQ(viewer->RootNode()->ChildCount, 5u);
  // The loads alternate b, a, b, a, so the last one is a with its 5 rows, yet the provider and the
  // control stay the same objects.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(view->LoadFromFile(i % 2 ? a : b));
  EXPECT_EQ(view->Provider(), provider);
  EXPECT_EQ(view->Viewer(), viewer);
  EXPECT_EQ(TTestViewer::Created - before, 1);
  EXPECT_EQ(parent->findChildren<TKViewer*>().size(), 1);
  EXPECT_EQ(viewer->RootNode()->ChildCount, 5u);
  // The control fills its parent.
  parent->show();
  QCoreApplication::processEvents();
  EXPECT_EQ(viewer->geometry(), parent->contentsRect());
}

TEST_F(View, NothingStartsWhileALoadRuns) {
  const std::string a = test::WriteArtifact("document_view_a.json", test::NeedleDocument(5));
  const std::string b = test::WriteArtifact("document_view_b.json", test::NeedleDocument(7));
  ASSERT_TRUE(view->LoadFromFile(a));
  TKProvider* provider = view->Provider();
  std::vector<std::string> inside;
  // Runs during the load of b; every reentrant call is refused, and each call appends three
  // entries, checked in groups of three below.
  view->OnLoadProgress = [&](int64_t, int64_t) {
    inside.push_back(view->LoadFromFile(a) ? "loaded" : "refused");
    inside.push_back(view->SetupFormat(kfJSON) ? "set up" : "refused");
    view->Close();
    view->Find("needle", 0);
    inside.push_back(view->Search().IsRunning() ? "searching" : "idle");
  };
  ASSERT_TRUE(view->LoadFromFile(b));
  ASSERT_FALSE(inside.empty());
  for (size_t i = 0; i < inside.size(); i += 3)
    EXPECT_EQ(std::vector<std::string>(inside.begin() + long(i), inside.begin() + long(i) + 3),
              (std::vector<std::string>{"refused", "refused", "idle"}));
  EXPECT_EQ(view->Provider(), provider);
  EXPECT_EQ(view->Viewer()->RootNode()->ChildCount, 7u);  // the close inside was refused too
}

TEST_F(View, StatisticsArriveThroughOnMoreInfo) {
  int moreInfo = 0;
  view->OnMoreInfo = [&] { ++moreInfo; };
  ASSERT_TRUE(view->LoadFromFile(test::WriteArtifact("document_view_stats.json", R"({"a":1,"b":[true,null]})")));
  // The statistics are computed off the main thread; OnMoreInfo fires once their result is
  // delivered, so the loop runs events until then.
  view->Provider()->StartMoreInfo();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (moreInfo == 0 && std::chrono::steady_clock::now() < deadline)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  ASSERT_EQ(moreInfo, 1);
  auto* provider = static_cast<TKJSONProvider*>(view->Provider());
  EXPECT_TRUE(provider->MoreInfoIsAvailable());
  EXPECT_EQ(provider->Statistics().Count, 4);
  // A count still queued when the view goes is dropped with it.
  provider->StartMoreInfo();
  // The pause lets the second count finish and post its result; destroying the view before the
  // events run must drop that post, leaving moreInfo at 1.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  view.reset();
  QCoreApplication::processEvents();
  EXPECT_EQ(moreInfo, 1);
}

TEST_F(View, InvalidDocumentShowsErrorAndCloses) {
  // The trailing comma makes the file invalid: one error message, no text, no rows.
  ASSERT_FALSE(view->LoadFromFile(test::WriteArtifact("document_view_bad.json", "{\"a\":1,}")));
  EXPECT_EQ(errors->Messages, (std::vector<std::string>{"File is not a valid JSON"}));
  EXPECT_EQ(view->Provider()->Text(), nullptr);
  EXPECT_EQ(view->Viewer()->RootNode()->ChildCount, 0u);
  // A missing file is a silent no.
  EXPECT_FALSE(view->LoadFromFile(std::string(KV_ARTIFACT_DIR) + "/no such file.json"));
  EXPECT_EQ(errors->Messages.size(), 1u);
}

TEST_F(View, ErrorBoxIsModalWithCaptionError) {
  view->SetErrorBox(std::make_shared<TKMessageErrorBox>());
  QString title;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QString text;
  int buttons = 0;
  // The timer fires inside the message box's modal loop, reads its properties and clicks Ok so
  // ShowError returns.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    title = box->windowTitle();
    icon = box->icon();
    text = box->text();
    buttons = static_cast<int>(box->buttons().size());
    box->button(QMessageBox::Ok)->click();
  });
  view->ShowError("Error in export the result to file");
  EXPECT_EQ(title, "Error");
  EXPECT_EQ(icon, QMessageBox::Critical);
  EXPECT_EQ(text, "Error in export the result to file");
  EXPECT_EQ(buttons, 1);
}

TEST_F(View, EmptyFindValueUpdatesOnce) {
  ASSERT_TRUE(view->LoadFromFile(test::WriteArtifact("document_view_small.json", test::NeedleDocument(3))));
  const int started = test::TTestFinders::Get().Started();
  // An empty value gives one real update and starts no finder.
  view->Find("", 0);
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].Sender, view.get());
  EXPECT_FALSE(updates[0].Fake);
  EXPECT_EQ(test::TTestFinders::Get().Started(), started);
}

TEST_F(View, SearchFindsEveryHitAndWraps) {
  RegisterJSONFinder();
  ASSERT_TRUE(view->LoadFromFile(test::WriteArtifact("document_view_search.json", test::NeedleDocument(120))));
  // With every hit found the view shows the first result and focuses its row.
  view->Find("needle", FinderOptionBit(ksfoCaseSensitive));
  ASSERT_TRUE(RunUntilFinished());
  EXPECT_EQ(view->FindCount(), 120);
  EXPECT_EQ(view->FindProgress(), 1.0f);
  EXPECT_EQ(view->FindResultIndex(), 0);
  TKViewer* viewer = view->Viewer();
  EXPECT_EQ(view->ResultNode(), viewer->RootNode()->Child(0));
  EXPECT_EQ(viewer->FocusedNode(), viewer->RootNode()->Child(0));
  EXPECT_EQ(view->FindValue(), "needle");
  EXPECT_EQ(view->FindOptions(), FinderOptionBit(ksfoCaseSensitive));
  // Navigation wraps: previous from index 0 goes to 119, next from 119 back to 0.
  view->FindPrevious();
  EXPECT_EQ(view->FindResultIndex(), 119);
  EXPECT_EQ(viewer->SelectedNode(), viewer->RootNode()->Child(119));
  view->FindNext();
  EXPECT_EQ(view->FindResultIndex(), 0);
  EXPECT_FALSE(view->FindTimer().isActive());
}

TEST_F(View, EstimateRunsTheThirtyMillisecondTimer) {
  FinderClasses[kfJSON] = TManualFinders::Create;
  ASSERT_TRUE(view->LoadFromFile(test::WriteArtifact("document_view_large.json", test::NeedleDocument(2000))));
  view->Find("needle", 0);
  ASSERT_EQ(TManualFinders::Started.size(), 1u);
  auto sink = TManualFinders::Started[0].Sink;
  const uint64_t id = TManualFinders::Handles[0].Id;
  // The first report has 300 results at progress 0.01; the capacity checked below equals 300
  // divided by 0.01, 30000, and the 30 ms timer starts.
  ASSERT_TRUE(sink->Report(Batch(id, 300, 0.01f)));
  QCoreApplication::processEvents();
  EXPECT_EQ(view->Search().FindCapacity(), 30000);
  EXPECT_TRUE(view->FindTimer().isActive());
  EXPECT_EQ(view->FindTimer().interval(), 30);
  EXPECT_EQ(view->FindResultIndex(), 0);
  updates.clear();
  // Until a tick arrives: a fixed wait misses it when the machine is busy.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (updates.empty() && std::chrono::steady_clock::now() < deadline)
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
  ASSERT_FALSE(updates.empty());
  EXPECT_TRUE(updates.back().Fake);
  EXPECT_GT(view->FindFakeCount(), 300);
  // The fake count rises above the real 300 in steps of 3.
  EXPECT_EQ((view->FindFakeCount() - 300) % 3, 0);
  // A last empty report at progress 1, then Terminated: the timer stops, the last update is real
  // and the count is the 300 actually reported.
  ASSERT_TRUE(sink->Report(Batch(id, 0, 1.0f)));
  sink->Terminated(id);
  QCoreApplication::processEvents();
  EXPECT_FALSE(view->FindTimer().isActive());
  EXPECT_FALSE(updates.back().Fake);
  EXPECT_EQ(view->FindCount(), 300);
  EXPECT_FALSE(view->Search().IsRunning());
}

TEST_F(View, StaleFinderReportsAreIgnored) {
  FinderClasses[kfJSON] = TManualFinders::Create;
  ASSERT_TRUE(view->LoadFromFile(test::WriteArtifact("document_view_large.json", test::NeedleDocument(2000))));
  view->Find("needle", 0);
  // A second Find asks the first finder to stop and starts another.
  view->Find("other", 0);
  ASSERT_EQ(TManualFinders::Started.size(), 2u);
  EXPECT_TRUE(TManualFinders::Handles[0].Worker.StopRequested());
  // The old finder's sink refuses further reports; one already queued is dropped by its id.
  auto oldSink = TManualFinders::Started[0].Sink;
  EXPECT_FALSE(oldSink->Report(Batch(TManualFinders::Handles[0].Id, 10, 0.5f)));
  auto currentSink = TManualFinders::Started[1].Sink;
  // The current sink accepts the report, but the view drops it because its id is the old search's.
  ASSERT_TRUE(currentSink->Report(Batch(TManualFinders::Handles[0].Id, 10, 0.5f)));  // wrong id
  // The old finder ending does not end the current search.
  oldSink->Terminated(TManualFinders::Handles[0].Id);
  QCoreApplication::processEvents();
  EXPECT_EQ(view->FindCount(), 0);
  EXPECT_TRUE(view->Search().IsRunning());
  ASSERT_TRUE(currentSink->Report(Batch(TManualFinders::Handles[1].Id, 4, 0.5f)));
  QCoreApplication::processEvents();
  EXPECT_EQ(view->FindCount(), 4);
}

TEST_F(View, SearchWithoutResultsRepaintsOnceAndStaysAtNoResult) {
  ASSERT_TRUE(view->LoadFromFile(test::WriteArtifact("document_view_small.json", test::NeedleDocument(3))));
  view->Find("absent", 0);
  ASSERT_TRUE(RunUntilFinished());
  EXPECT_EQ(view->FindCount(), 0);
  EXPECT_EQ(view->FindResultIndex(), -1);
  EXPECT_EQ(view->ResultNode(), nullptr);
  ASSERT_FALSE(updates.empty());
  EXPECT_FALSE(updates.back().Fake);
}

TEST_F(View, PostsToAClosedViewAreDropped) {
  FinderClasses[kfJSON] = TManualFinders::Create;
  ASSERT_TRUE(view->LoadFromFile(test::WriteArtifact("document_view_large.json", test::NeedleDocument(2000))));
  view->Find("needle", 0);
  auto sink = TManualFinders::Started[0].Sink;
  const uint64_t id = TManualFinders::Handles[0].Id;
  // This report is queued to the main thread but not yet handled.
  ASSERT_TRUE(sink->Report(Batch(id, 300, 0.01f)));  // queued, not yet run
  TKStringFinderReport late = Batch(id, 5, 0.5f);
  view.reset();
  // Once the view is gone its sink refuses new reports.
  EXPECT_FALSE(sink->Report(std::move(late)));
  sink->Terminated(id);
  QCoreApplication::processEvents();  // the queued report must not reach the freed view
  EXPECT_TRUE(updates.empty());
}

// A report call that throws something other than a standard exception used to leave the
// event handler, out of the event loop.
TEST_F(View, AThrowingPostedCallStaysInItsEventHandler) {
  // Each call posts the callable to the main thread's event queue.
  const TMainThreadPost post = view->MainThreadPost();
  bool after = false;
  // Neither the thrown int nor the standard exception escapes processEvents, and the post after
  // them still runs.
  post([] { throw 7; });
  post([] { throw std::runtime_error("report lost"); });
  post([&after] { after = true; });
  EXPECT_NO_THROW(QCoreApplication::processEvents());
  EXPECT_TRUE(after);
}

// Every ViewLoop test runs once with the test finders and once with the real JSON finder.
class ViewLoop : public View, public ::testing::WithParamInterface<TKFinderFactory> {};

INSTANTIATE_TEST_SUITE_P(Finders, ViewLoop, ::testing::Values(&test::TTestFinders::Create, &TKJSONFinder::Create));

TEST_P(ViewLoop, LoadSearchCloseWithReloadInTheMiddle) {
  FinderClasses[kfJSON] = GetParam();
  auto& finders = test::TTestFinders::Get();
  // Small batches with pauses keep the search running when the reload comes; both settings are set
  // to 50 and 200 at the end.
  finders.BatchSize = 20;
  finders.PauseMicroseconds = 300;
  const std::string a = test::WriteArtifact("document_view_loop_a.json", test::NeedleDocument(300));
  const std::string b = test::WriteArtifact("document_view_loop_b.json", test::NeedleDocument(90));
  for (int round = 0; round < 8; ++round) {
    const bool startWithA = round % 2 == 0;
    ASSERT_TRUE(view->LoadFromFile(startWithA ? a : b));
    view->Find("needle", 0);
    // The wait grows each round, so the reload meets the search at different stages.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 2 + round);
    // Reload in the middle of the search: its reports must not reach the new document.
    ASSERT_TRUE(view->LoadFromFile(startWithA ? b : a));
    EXPECT_EQ(view->FindCount(), 0);
    view->Find("needle", 0);
    ASSERT_TRUE(RunUntilFinished());
    // Only the second document's hits count: a then b gives 90, b then a gives 300.
    EXPECT_EQ(view->FindCount(), startWithA ? 90 : 300);
    const TKTextRef text = view->Provider()->Text();
    for (const char* result : view->Search().FindResults()) {
      // Every result points into the current text, never into the replaced one.
      ASSERT_GE(result, text->Data());
      ASSERT_LT(result, text->End());
    }
    view->Find("needle", 0);
    QCoreApplication::processEvents();
    // Closing while a search runs leaves no results and no rows.
    view->Close();
    EXPECT_EQ(view->FindCount(), 0);
    EXPECT_EQ(view->Viewer()->RootNode()->ChildCount, 0u);
  }
  finders.BatchSize = 50;
  finders.PauseMicroseconds = 200;
}

// With the JSON tree-view control: results below collapsed rows are reached by expanding them.
class ViewWithJSONControl : public View {
 protected:
  void SetUp() override {
    View::SetUp();
    // Replaces the test viewer and finders set by View::SetUp with the real JSON ones.
    RegisterJSONViewer();
    RegisterJSONFinder();
  }
  std::string Caption(TVNode* node) { return node == nullptr ? "-" : view->Viewer()->GetText(node); }
};

TEST_F(ViewWithJSONControl, NavigationExpandsToNestedResults) {
  ASSERT_TRUE(view->LoadFromFile(test::WriteArtifact(
      "view_nested.json", R"({"a":{"x":"needle","y":"needle needle"},"b":[1,{"c":"needle"}]})")));
  view->Find("needle", 0);
  ASSERT_TRUE(RunUntilFinished());
  // Four hits: one in x, two in y, one in c.
  ASSERT_EQ(view->FindCount(), 4);
  struct Stop {
    std::string caption;
    int32_t hit;
  } stops[] = {{"x : \"needle\"", 0}, {"y : \"needle needle\"", 0}, {"y : \"needle needle\"", 1},
               {"c : \"needle\"", 0}, {"x : \"needle\"", 0}};
  EXPECT_EQ(Caption(view->ResultNode()), stops[0].caption);
  for (size_t i = 1; i < std::size(stops); ++i) {
    view->FindNext();
    EXPECT_EQ(Caption(view->ResultNode()), stops[i].caption) << i;
    // HitIndex counts hits within one row, so the second needle in y is hit 1.
    EXPECT_EQ(view->HitIndex(), stops[i].hit) << i;
    EXPECT_EQ(view->Viewer()->FocusedNode(), view->ResultNode());
  }
  // From the first result, previous wraps to the last one, in c.
  view->FindPrevious();
  EXPECT_EQ(Caption(view->ResultNode()), "c : \"needle\"");
}

TEST_F(ViewWithJSONControl, ReusedControlForgetsCollapsedNodes) {
  const std::string file = test::WriteArtifact("document_view_containers.json", R"({"a":[1,2],"b":{"c":3},"d":[4]})");
  ASSERT_TRUE(view->LoadFromFile(file));
  TKViewer* viewer = view->Viewer();
  TVNode* root = viewer->RootNode();
  // Expanding and collapsing a and b leaves two nodes on the collapsed list.
  for (uint32_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(viewer->Expand(root->Child(i)));
    viewer->Collapse(root->Child(i));
  }
  ASSERT_EQ(viewer->CollapsedNodes().size(), 2u);
  view->Find("c", 0);
  ASSERT_TRUE(RunUntilFinished());
  ASSERT_NE(view->ResultNode(), nullptr);
  // Reloading into the same control clears its collapsed list and the search, and the root again
  // has three rows.
  ASSERT_TRUE(view->LoadFromFile(file));
  EXPECT_EQ(view->Viewer(), viewer);
  EXPECT_TRUE(viewer->CollapsedNodes().empty());
  EXPECT_EQ(view->ResultNode(), nullptr);
  EXPECT_EQ(view->FindCount(), 0);
  EXPECT_EQ(root->ChildCount, 3u);
}

}  // namespace
}  // namespace kv
