#include "app/program_start.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include <fstream>

#include "sharing/vl_settings.h"
#include "tests/app/app_test_support.h"

namespace kv {
namespace {

TEST(ProgramStart, SharingEndpointsFollowTheViewerHost) {
  EXPECT_TRUE(ViewerHostName.ends_with(".example"));
  SetSharingEndpoints("viewer.test.example");
  EXPECT_EQ(AppDomain, "viewer.test.example");
  EXPECT_EQ(AppURL, "https://viewer.test.example");
  EXPECT_EQ(AppRedirectURL, "https://viewer.test.example/redirect");
  EXPECT_EQ(AppManifestURL, "https://viewer.test.example/manifest.json");
}

TEST(ProgramStart, ConfigurationFolderFollowsXDGDataHome) {
  test::TTempXDG xdg;
  const std::string folder = ConfigurationFolder();
  EXPECT_EQ(folder, (xdg.Data + "/Kestova/Viewer/").toStdString());
  CreateConfigurationFolder();
  EXPECT_TRUE(QDir(QString::fromStdString(folder)).exists());
}

TEST(ProgramStart, DocumentMonitorReportsCompletedWritesOnTheMainThread) {
  test::TTempXDG xdg;
  QObject context;
  const std::unique_ptr<TDirectoryMonitor> monitor = CreateDocumentMonitor(&context);
  EXPECT_FALSE(monitor->WatchSubTree);
  const std::string folder = xdg.Root().toStdString();
  monitor->SetDirectory(folder);
  monitor->SetFileNameFilter("doc.json");
  std::vector<TDirectoryItemInfo> items;
  bool onMainThread = true;
  monitor->OnDirectoryChange = [&](TDirectoryMonitor&, const TDirectoryItemInfo& item) {
    items.push_back(item);
    onMainThread = onMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
    throw std::runtime_error("a handler's failure stays in the handler");
  };
  std::ofstream(folder + "/doc.json") << "{}";
  monitor->Activate();
  std::ofstream(folder + "/doc.json") << "[]";  // an editor saving the open file in place
  ASSERT_TRUE(test::WaitUntil([&] { return !items.empty(); }));
  EXPECT_EQ(items[0].FullPath, folder + "/doc.json");
  EXPECT_EQ(items[0].Action, daModified);
  EXPECT_TRUE(onMainThread);
}

TEST(ProgramStart, TheFirstStartOpensItsWindowAndRegistersTheScheme) {
  test::TTempXDG xdg;
  const QString document = xdg.Root() + "/doc.json";
  std::ofstream(document.toStdString()) << "{\"a\": 1}";
  QProcess viewer;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  viewer.setProcessEnvironment(environment);
  viewer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  viewer.start(KV_VIEWER_BINARY, {document});
  ASSERT_TRUE(viewer.waitForStarted(5000));
  const QString desktopFile = xdg.Data + "/applications/kestovaviewer.desktop";
  EXPECT_TRUE(test::WaitUntil([&] { return QFile::exists(desktopFile); }, 15000));
  EXPECT_TRUE(QDir(xdg.Data + "/Kestova/Viewer").exists());
  test::WaitUntil([] { return false; }, 300);
  EXPECT_EQ(viewer.state(), QProcess::Running) << "the first start keeps running its window";
  viewer.terminate();
  EXPECT_TRUE(viewer.waitForFinished(5000));
}

}  // namespace
}  // namespace kv
