// The menu shortcuts with real key presses: an Xvfb server of its own, xdotool typing through
// the X test extension, and the window on the xcb platform as users run it.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "app/main_form.h"
#include "app/view_document.h"
#include "tests/app/main_form_test_support.h"
#include "viewer/json_finder.h"
#include "viewer/json_provider.h"
#include "viewer/qt/document_view.h"
#include "viewer/qt/json_viewer.h"
#include "viewer/qt/tree_viewer.h"

namespace kv {
namespace {

using test::TRecordingDesktop;
using test::WaitUntil;

// An Xvfb server on a display it picks itself (-displayfd), stopped with the object.
class TXvfb {
 public:
  TXvfb() {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (program.isEmpty()) return;
    int fds[2];
    if (::pipe(fds) != 0) return;
    const std::string path = program.toStdString();
    const std::string fd = std::to_string(fds[1]);
    m_pid = ::fork();
    if (m_pid == 0) {
      ::close(fds[0]);
      // The server goes with this process, also when it crashes, and never holds the test's
      // output open.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      const int null = ::open("/dev/null", O_RDWR);
      if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
      }
      ::execl(path.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    if (m_pid < 0) {
      ::close(fds[0]);
      return;
    }
    // The server writes its display number once it accepts connections.
    std::string number;
    pollfd wait{fds[0], POLLIN, 0};
    while (::poll(&wait, 1, 10000) > 0) {
      char c = 0;
      if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    ::close(fds[0]);
    if (!number.empty()) Display = ":" + number;
  }
  ~TXvfb() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
  }
  TXvfb(const TXvfb&) = delete;
  TXvfb& operator=(const TXvfb&) = delete;

  std::string Display;  // empty: the server did not come up

 private:
  pid_t m_pid = -1;
};

bool Type(const char* keys) {
  QProcess xdotool;
  xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("key"), QString::fromLatin1(keys)});
  // The window must keep handling events while the keys arrive.
  return WaitUntil([&] { return xdotool.state() == QProcess::NotRunning; }, 10000) &&
         xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0;
}

TEST(MainFormKeys, MenuShortcutsWorkWithRealKeyPresses) {
  if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) GTEST_SKIP() << "no xdotool";
  TXvfb xvfb;
  if (xvfb.Display.empty()) GTEST_SKIP() << "Xvfb could not start";
  qputenv("DISPLAY", QByteArray::fromStdString(xvfb.Display));
  qputenv("QT_QPA_PLATFORM", "xcb");
  test::TTempXDG xdg;  // makes the application, now on the xcb platform
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
  RegisterJSONProvider();
  RegisterJSONViewer();
  RegisterJSONFinder();
  CreateConfigurationFolder();

  auto desktop = std::make_shared<TRecordingDesktop>();
  TMainFormSetup setup;
  setup.Desktop = desktop;
  TMainForm form(std::move(setup));
  form.show();
  ASSERT_TRUE(WaitUntil([&] { return !form.Document()->FileName().empty(); }));  // the sample
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));

  TKViewer* viewer = DocumentView(form.Document())->Viewer();
  ASSERT_NE(viewer, nullptr);
  struct TKey {
    const char* Keys;
    QAction* Item;
  };
  const TKey keys[] = {
      {"ctrl+o", form.Open_mi},
      {"ctrl+f", form.Find_mi},
      {"ctrl+alt+c", form.CopySelectionValueAsMinified_mi},
      {"ctrl+shift+c", form.CopySelectionValueAsFormatted_mi},
      {"ctrl+alt+s", form.ExportAllMinified_mi},
      {"ctrl+shift+s", form.ExportAllFormated_mi},
      {"ctrl+e", form.ExportSelectionSimple_mi},
      {"ctrl+alt+e", form.ExportSelectionMinified_mi},
      {"ctrl+shift+e", form.ExportSelectionFormated_mi},
      {"alt+0", form.CollapseAll_mi},
      {"alt+shift+1", form.UncollapseAll_mi},
      {"alt+2", form.CollapseCurrentLevel_mi},
      {"alt+shift+2", form.UncollapseNextLevel_mi},
  };
  const auto press = [&](const char* keys, QAction* expected) {
    SCOPED_TRACE(keys);
    // Every command on, whatever the focused row allows (the focus rule has tests of its own),
    // and the keys going to the tree, not the find box that Ctrl+F focuses.
    for (QAction* item : form.findChildren<QAction*>()) item->setEnabled(true);
    viewer->setFocus();
    QList<QAction*> fired;
    QList<QMetaObject::Connection> connections;
    for (QAction* item : form.findChildren<QAction*>()) {
      connections << QObject::connect(item, &QAction::triggered, &form, [&fired, item] { fired << item; });
    }
    ASSERT_TRUE(Type(keys));
    EXPECT_TRUE(WaitUntil([&] { return !fired.isEmpty(); }, 3000));
    QCoreApplication::processEvents();
    EXPECT_EQ(fired, QList<QAction*>({expected}));
    for (const auto& connection : connections) QObject::disconnect(connection);
    // Give the focus back to the window, as a shortcut's own action may move it.
    form.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
  };
  for (const TKey& key : keys) press(key.Keys, key.Item);

  // Ctrl+C: "Value as" > "Simple" on a container, "Value" on a plain value.
  TVNode* person = viewer->RootNode()->Children;
  viewer->SetFocusedNode(person);
  press("ctrl+c", form.CopySelectionValueAsSimple_mi);
  ASSERT_TRUE(viewer->Expand(person));
  viewer->SetFocusedNode(person->Children);
  press("ctrl+c", form.CopySelectionValue_mi);

  // What the X server shows of the window with the sample open.
  QScreen* screen = form.screen();
  ASSERT_NE(screen, nullptr);
  const QPixmap shot = screen->grabWindow(form.winId());
  ASSERT_FALSE(shot.isNull());
  QDir().mkpath(QStringLiteral(KV_ARTIFACT_DIR));
  EXPECT_TRUE(shot.save(QStringLiteral(KV_ARTIFACT_DIR "/main_form_xvfb.png")));
}

}  // namespace
}  // namespace kv
