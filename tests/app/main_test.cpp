#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "app/account_manager.h"
#include "app/configuration_folder.h"
#include "app/main_form.h"
#include "app/settings.h"
#include "app/theme.h"
#include "platform/user_protection.h"
#include "sharing/crypto.h"
#include "sharing/sharing_settings.h"
#include "tests/app/app_test_support.h"
#include "tests/app/main_form_test_support.h"

namespace kv {
namespace {

// Starts the real program offscreen with document on its command line, in the test's folders.
bool StartViewer(QProcess& viewer, const QString& document) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  viewer.setProcessEnvironment(environment);
  viewer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  viewer.start(KV_VIEWER_BINARY, {document});
  return viewer.waitForStarted(5000);
}

TEST(ProgramStart, TheFirstStartOpensItsWindowAndRegistersTheScheme) {
  test::TTempXDG xdg;
  const QString document = xdg.Root() + "/doc.json";
  std::ofstream(document.toStdString()) << "{\"a\": 1}";
  QProcess viewer;
  ASSERT_TRUE(StartViewer(viewer, document));
  const QString desktopFile = xdg.Data + "/applications/kestovaviewer.desktop";
  EXPECT_TRUE(test::WaitUntil([&] { return QFile::exists(desktopFile); }, 15000));
  EXPECT_TRUE(QDir(xdg.Data + "/Kestova/Viewer").exists());
  // The theme's fonts, extracted before the window shows.
  for (const char* file : ThemeFontFiles) {
    EXPECT_TRUE(QFileInfo::exists(xdg.Data + "/Kestova/Viewer/Res/Fonts/" + file + ".ttf")) << file;
  }
  test::WaitUntil([] { return false; }, 300);
  EXPECT_EQ(viewer.state(), QProcess::Running) << "the first start keeps running its window";
  viewer.terminate();
  EXPECT_TRUE(viewer.waitForFinished(5000));
}

// Files the program reads before its window is up may be anything a user, a backup tool or
// another program left there. None of them may crash the start or hold it, the account counts
// as absent, and each file is left as it was.
TEST(ProgramStart, HostileFilesReadAtTheStartNeitherCrashNorBlockIt) {
  namespace fs = std::filesystem;
  const auto storage = [] { return ConfigurationFolder() + ".storage"; };
  const auto masterKey = [] {
    return TUserProtection::DefaultKeyFolder(GetVendorName(), GetApplicationName()) + "/" +
           std::string(TUserProtection::KeyFileName);
  };
  const auto isFIFO = [](const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
  };
  constexpr int Names = 100000;
  const auto hugeRecent = [](bool limitFirst) {
    std::string list = "\"List\": [";
    for (int i = 0; i < Names; ++i) list += (i > 0 ? ",\"/docs/" : "\"/docs/") + std::to_string(i) + ".json\"";
    list += "]";
    const std::string limit = "\"Limit\": 100000";
    std::ofstream(test::ConfigFile().toStdString())
        << "{\"Recent\": {" << (limitFirst ? limit + ", " + list : list + ", " + limit) << "}}";
  };
  // The list the window saved after opening the test's document: the newest it kept, then that.
  const auto checkRecent = [](const std::string& document) {
    TKestovaViewerSettings saved;
    ASSERT_TRUE(saved.Load());
    EXPECT_EQ(saved.Recent.Limit(), TKestovaViewerRecentSettings::MaxLimit);
    std::vector<std::string> expected;
    for (int i = Names - TKestovaViewerRecentSettings::MaxLimit + 1; i < Names; ++i)
      expected.push_back("/docs/" + std::to_string(i) + ".json");
    expected.push_back(document);
    EXPECT_EQ(saved.Recent.List, expected);
  };
  std::string sealed;  // the account file of the master-key case, as written
  const struct {
    const char* name;
    std::function<void()> make;
    std::function<void(const std::string& document)> check;  // after the window has ended
  } cases[] = {
      {"a 64 GiB sparse account file",
       [&] {
         std::ofstream(storage()).close();
         fs::resize_file(storage(), uintmax_t{64} << 30);
       },
       [&](const std::string&) { EXPECT_EQ(fs::file_size(storage()), uintmax_t{64} << 30); }},
      {"a FIFO as the account file", [&] { ASSERT_EQ(::mkfifo(storage().c_str(), 0600), 0); },
       [&](const std::string&) { EXPECT_TRUE(isFIFO(storage())); }},
      {"a FIFO as the master key",
       [&] {
         IECPrivateKeyParameters key;
         TCrypto::GeneratePrivateKey(key);
         const std::string account = "{\"Version\":8,\"PrivateKey\":\"" + TCrypto::PrivateKeyToHex(key) +
                                     "\",\"DeviceID\":\"0A1B2C3D\",\"HubUrl\":\"\"}";
         ASSERT_TRUE(TUserProtection::ForCurrentUser(GetVendorName(), GetApplicationName())
                         .ProtectToFile(storage(), account, CurrentLoginName()));
         std::ifstream in(storage(), std::ios::binary);
         sealed.assign(std::istreambuf_iterator<char>(in), {});
         ASSERT_TRUE(fs::remove(masterKey()));
         ASSERT_EQ(::mkfifo(masterKey().c_str(), 0600), 0);
       },
       [&](const std::string&) {
         EXPECT_TRUE(isFIFO(masterKey()));
         std::ifstream in(storage(), std::ios::binary);
         EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), sealed);
       }},
      {"a recent limit of 100000 before its list", [&] { hugeRecent(true); }, checkRecent},
      {"a recent limit of 100000 after its list", [&] { hugeRecent(false); }, checkRecent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TTempXDG xdg;
    CreateConfigurationFolder();
    // Not a first run: the window opens only the document it is given.
    std::ofstream(ConfigurationFolder() + SampleFileName) << "{}";
    c.make();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const QString document = xdg.Root() + "/doc.json";
    std::ofstream(document.toStdString()) << "{\"a\": 1}";
    const std::string documentName = QFile::encodeName(document).toStdString();

    QProcess viewer;
    ASSERT_TRUE(StartViewer(viewer, document));
    // The window came up: it opened the document named on its command line and listed it.
    const bool opened = test::WaitUntil(
        [&] {
          TKestovaViewerSettings saved;
          if (!saved.Load()) return false;
          const auto& list = saved.Recent.List;
          return std::find(list.begin(), list.end(), documentName) != list.end();
        },
        30000);
    EXPECT_TRUE(opened);
    EXPECT_EQ(viewer.state(), QProcess::Running);
    viewer.terminate();  // SIGTERM, and only to a viewer still running
    if (!test::WaitUntil([&] { return viewer.state() == QProcess::NotRunning; }, 30000)) {
      ADD_FAILURE() << "SIGTERM did not end the viewer";
      viewer.kill();
      viewer.waitForFinished(5000);
      continue;
    }
    EXPECT_EQ(viewer.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(viewer.exitCode(), 0);
    if (!opened) continue;  // a window that never came up says nothing more
    c.check(documentName);

    // The account counts as absent: the window offers the sign-in and starts no chain.
    StartTheme();
    const std::string savedFolder = UserConfigurationFolder;
    UserConfigurationFolder = ConfigurationFolder();
    {
      auto manager = std::make_shared<TVLAccountManager>();
      test::TFakeMainForm form({}, {}, nullptr, manager);
      EXPECT_FALSE(form.Form->IsStorageValid());
      EXPECT_TRUE(form.Form->Login_mi->isVisible());
      EXPECT_FALSE(form.Form->Logout_mi->isVisible());
    }
    UserConfigurationFolder = savedFolder;
    EndTheme();
    c.check(documentName);
  }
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
  for (const QString file : {"/scripts/run", "/scripts/setup", "/scripts/moc_retry.sh", "/tests/interop/package.json",
                             "/tests/interop/package-lock.json"}) {
    ASSERT_TRUE(QFile::copy(source + file, root + file)) << file.toStdString();
  }
  ASSERT_TRUE(QFile::link(QStringLiteral(KV_VIEWER_BINARY), root + "/build/release/app/kestova-viewer"));
  const QString npmCalled = root + "/npm-called";
  const auto stub = [&](const QString& name, const QByteArray& body) {
    QFile file(root + "/bin/" + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n" + body);
    file.close();
    file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
  };
  stub("npm", "echo \"$@\" >> '" + npmCalled.toUtf8() + "'\nexit 1\n");
  stub("cmake", "exit 0\n");

  const QString document = xdg.Root() + "/doc.json";
  std::ofstream(document.toStdString()) << "{\"a\": 1}";
  QProcess run;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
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
  test::WaitUntil([&] { return opened() || run.state() != QProcess::Running; }, 60000);
  EXPECT_TRUE(opened());
  EXPECT_EQ(run.state(), QProcess::Running);
  EXPECT_FALSE(QFileInfo::exists(npmCalled));
  run.terminate();
  EXPECT_TRUE(run.waitForFinished(10000));
}

}  // namespace
}  // namespace kv
