// The document statistics through the Qt view: the statistics thread's reports come back as
// queued calls on the main thread and fire OnMoreInfo, and die with the view.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <chrono>

#include "tests/viewer/view_test_finder.h"
#include "viewer/json_provider.h"
#include "viewer/qt/json_viewer.h"
#include "viewer/qt/kestova_view.h"

namespace kv {
namespace {

QApplication& App() {
  static int argc = 1;
  static char name[] = "kestova_view_info_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

class ViewInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    RegisterJSONProvider();
    RegisterJSONViewer();
    parent = std::make_unique<QWidget>();
    view = std::make_unique<TKView>(parent.get());
    view->OnMoreInfo = [this] { ++moreInfo; };
  }
  void TearDown() override {
    view.reset();
    parent.reset();
    UnregisterJSONProvider();
    ViewerClasses[kfJSON] = nullptr;
  }
  bool RunUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      if (done()) return true;
    }
    return false;
  }

  std::unique_ptr<QWidget> parent;
  std::unique_ptr<TKView> view;
  int moreInfo = 0;
};

TEST_F(ViewInfo, StatisticsFireOnMoreInfo) {
  ASSERT_TRUE(view->LoadFromFile(test::WriteArtifact("view_info_stats.json", R"({"a":1,"b":[true,null]})")));
  auto* provider = dynamic_cast<TKJSONProvider*>(view->Provider());
  ASSERT_NE(provider, nullptr);
  provider->StartMoreInfo();
  ASSERT_TRUE(RunUntil([this] { return moreInfo > 0; }));
  EXPECT_EQ(moreInfo, 1);
  EXPECT_TRUE(provider->MoreInfoIsAvailable());
  EXPECT_EQ(provider->Statistics(), (TKJSONInfo{4, 0, 1, 0, 1, 1, 1}));
  // Closing forgets the statistics; nothing more arrives.
  view->Close();
  EXPECT_FALSE(provider->MoreInfoIsAvailable());
}

TEST_F(ViewInfo, ReportsDieWithTheView) {
  std::string big = "[";
  for (int i = 0; i < 200'000; ++i) big += "{\"a\":[1,\"x\"]},";
  big += "0]";
  ASSERT_TRUE(view->LoadFromFile(test::WriteArtifact("view_info_big.json", big)));
  view->Provider()->StartMoreInfo();
  view.reset();  // the count may still run and post; its calls must find nothing
  QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(moreInfo, 0);
}

}  // namespace
}  // namespace kv
