/*
 * Checks the program's start-up pieces: the sharing URLs built from one host name, the
 * configuration folder under the XDG data home, the document monitor's callbacks, and two launches
 * of the built viewer as a child process. Each test that touches the disk holds a TTempXDG, and
 * the expected paths are built from its Data and Root() values. The process tests run the viewer
 * on Qt's offscreen platform and judge it by the files it leaves and by whether it is still
 * running. Every wait has an explicit limit, so a viewer that never gets there fails the test
 * instead of hanging it.
 */
#include "app/program_start.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <fstream>

#include "app/theme.h"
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
  // The folder is taken from the data home that xdg sets, so xdg has to exist before
  // ConfigurationFolder is asked; the expected path ends in a slash, so callers can append file
  // names directly.
  test::TTempXDG xdg;
  const std::string folder = ConfigurationFolder();
  EXPECT_EQ(folder, (xdg.Data + "/Kestova/Viewer/").toStdString());
  CreateConfigurationFolder();
  EXPECT_TRUE(QDir(QString::fromStdString(folder)).exists());
}

TEST(ProgramStart, DocumentMonitorReportsCompletedWritesOnTheMainThread) {
  test::TTempXDG xdg;
  QObject context;
  // context is declared first, so it is destroyed after the monitor that was created with it.
  const std::unique_ptr<TDirectoryMonitor> monitor = CreateDocumentMonitor(&context);
  EXPECT_FALSE(monitor->WatchSubTree);
  const std::string folder = xdg.Root().toStdString();
  monitor->SetDirectory(folder);
  monitor->SetFileNameFilter("doc.json");
  std::vector<TDirectoryItemInfo> items;
  bool onMainThread = true;
  // Records every report and whether each one ran on the application's thread; the throw checks
  // that a handler's exception is kept inside the handler.
  monitor->OnDirectoryChange = [&](TDirectoryMonitor&, const TDirectoryItemInfo& item) {
    items.push_back(item);
    onMainThread = onMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
    throw std::runtime_error("a handler's failure stays in the handler");
  };
  // Written before Activate, so the creation is not reported; only the rewrite after activation
  // counts, and it must arrive as daModified.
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
  // The theme's fonts, extracted before the window shows.
  for (const char* file : ThemeFontFiles) {
    EXPECT_TRUE(QFileInfo::exists(xdg.Data + "/Kestova/Viewer/Res/Fonts/" + file + ".ttf")) << file;
  }
  // A predicate that is never true makes this a plain 300 ms wait, so a viewer that quits right
  // after writing its files fails the state check below.
  test::WaitUntil([] { return false; }, 300);
  EXPECT_EQ(viewer.state(), QProcess::Running) << "the first start keeps running its window";
  viewer.terminate();
  EXPECT_TRUE(viewer.waitForFinished(5000));
}

// The run command once ran npm for the tests' Node peers and failed without the registry. Here
// it runs from a copy of the project's scripts, with an npm that fails and says so, the
// registry pointed at a closed port, a cmake that finds its build done and the viewer built
// for this test.
TEST(ProgramStart, TheRunCommandStartsTheViewerWithoutTheNpmRegistry) {
  test::TTempXDG xdg;
  const QString root = xdg.Root() + "/project";
  const QString source = QStringLiteral(KV_SOURCE_DIR);
  for (const QString folder : {"/scripts", "/tests/interop", "/build/release/app", "/bin"}) QDir().mkpath(root + folder);
  for (const QString file : {"/scripts/run", "/scripts/setup", "/tests/interop/package.json", "/tests/interop/package-lock.json"}) {
    ASSERT_TRUE(QFile::copy(source + file, root + file)) << file.toStdString();
  }
  // The built viewer is linked where a release build would put it, and the cmake stub exits 0, so
  // the script finds a usable binary without building.
  ASSERT_TRUE(QFile::link(QStringLiteral(KV_VIEWER_BINARY), root + "/build/release/app/kestova-viewer"));
  const QString npmCalled = root + "/npm-called";
  // ASSERT_TRUE inside the lambda returns only from the lambda, so a failed open is reported but
  // the test goes on.
  const auto stub = [&](const QString& name, const QByteArray& body) {
    QFile file(root + "/bin/" + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n" + body);
    file.close();
    file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
  };
  // The npm stub appends its arguments to npm-called and exits 1, so any call both fails and
  // leaves a file for the final check.
  stub("npm", "echo \"$@\" >> '" + npmCalled.toUtf8() + "'\nexit 1\n");
  stub("cmake", "exit 0\n");

  const QString document = xdg.Root() + "/doc.json";
  std::ofstream(document.toStdString()) << "{\"a\": 1}";
  QProcess run;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // bin comes first on PATH, so the stubs shadow any real npm and cmake.
  environment.insert("PATH", root + "/bin:" + environment.value("PATH"));
  environment.insert("npm_config_registry", "http://127.0.0.1:9/");
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  run.setProcessEnvironment(environment);
  run.setProcessChannelMode(QProcess::ForwardedChannels);
  run.start("bash", {root + "/scripts/run", document});
  ASSERT_TRUE(run.waitForStarted(5000));
  // The viewer has opened the file when its settings list it among the recent ones.
  const QString config = xdg.Data + "/Kestova/Viewer/Config.json";
  const auto opened = [&] {
    QFile file(config);
    return file.open(QIODevice::ReadOnly) && file.readAll().contains(document.toUtf8());
  };
  // Stops early when the script exits; the result is not asserted here, because the two checks
  // after it tell which of the two cases happened.
  test::WaitUntil([&] { return opened() || run.state() != QProcess::Running; }, 60000);
  EXPECT_TRUE(opened());
  EXPECT_EQ(run.state(), QProcess::Running);
  EXPECT_FALSE(QFileInfo::exists(npmCalled));
  run.terminate();
  EXPECT_TRUE(run.waitForFinished(10000));
}

}  // namespace
}  // namespace kv
