// The shell's windows as a window manager has them: on an Xvfb of 1366 x 768 with openbox, the
// title each window carries (_NET_WM_NAME, read with xprop) and the frame drawn around it (read
// with xwininfo and _NET_FRAME_EXTENTS), in device pixels, also as the window manager takes the
// main window in and out of maximized and full screen (a double click on the title bar with
// xdotool, or the _NET_WM_STATE message a taskbar sends). Run plain and with
// QT_SCALE_FACTOR=1.5. The screen as it ends up is saved as a picture beside the other test
// artefacts. The test starts its own server and window manager and skips when it cannot.

#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/about_form.h"
#include "app/configuration_folder.h"
#include "app/main_form.h"
#include "app/main_form_desktop.h"
#include "app/preferences_form.h"
#include "app/theme.h"
#include "app/welcome_form.h"
#include "tests/app/main_form_test_support.h"
#include "tests/app/xvfb_support.h"

namespace kv {
namespace {

constexpr int ScreenWidth = 1366;
constexpr int ScreenHeight = 768;

// One server, window manager and application for the whole program: Qt takes one application
// object per process.
test::TXApplication* g_x = nullptr;

class TXEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    m_x = std::make_unique<test::TXApplication>("window_manager_xvfb_test",
                                                test::TXOptions{"1366x768x24", true});
    g_x = m_x.get();
    if (!g_x->SkipReason.empty()) return;
    NameApplication();
    StartTheme();
  }
  void TearDown() override {
    if (g_x != nullptr && g_x->SkipReason.empty()) EndTheme();
    g_x = nullptr;
    m_x.reset();
  }

 private:
  std::unique_ptr<test::TXApplication> m_x;
};

const ::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new TXEnvironment);

// Temporary per-user folders for one test, as the program's own files (and its single-instance
// channel) go there; the application object is this program's own.
class TScratchFolders {
 public:
  TScratchFolders() {
    const QString folders[] = {m_root.path() + "/data", m_root.path() + "/config", m_root.path() + "/runtime"};
    for (int i = 0; i < 3; ++i) {
      QDir().mkpath(folders[i]);
      m_saved[i] = qgetenv(Names[i]);
      qputenv(Names[i], folders[i].toUtf8());
    }
    QFile::setPermissions(folders[2], QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    Data = folders[0];
  }
  ~TScratchFolders() {
    for (int i = 0; i < 3; ++i) {
      if (m_saved[i].isEmpty()) {
        qunsetenv(Names[i]);
      } else {
        qputenv(Names[i], m_saved[i]);
      }
    }
  }
  QString Data;

 private:
  static constexpr const char* Names[] = {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"};
  QTemporaryDir m_root;
  QByteArray m_saved[3];
};

std::string Hex(WId id) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(id));
  return text;
}

// The window's _NET_WM_NAME as xprop prints it, its quotes and escapes taken off; none when
// the window has none.
std::optional<QString> NetWMName(WId window) {
  const std::string out = test::ToolOutput({"xprop", "-id", Hex(window), "_NET_WM_NAME"});
  const size_t open = out.find("= \"");
  const size_t close = out.rfind('"');
  if (open == std::string::npos || close <= open + 2) return std::nullopt;
  std::string name;
  for (size_t i = open + 3; i < close; ++i) {
    if (out[i] == '\\' && i + 1 < close) ++i;
    name += out[i];
  }
  return QString::fromStdString(name);
}

// One "Name: value" line of xwininfo's report.
std::optional<long long> InfoField(const std::string& info, const std::string& field) {
  const size_t at = info.find(field + ":");
  if (at == std::string::npos) return std::nullopt;
  try {
    return std::stoll(info.substr(at + field.size() + 1), nullptr, 0);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The frame the window manager put around the window, on the screen in device pixels: the
// client's parent below the root; the client itself when it has no frame.
std::optional<QRect> FrameOnScreen(WId window) {
  const std::string tree = test::ToolOutput({"xwininfo", "-tree", "-id", Hex(window)});
  const std::string root = test::ToolOutput({"xwininfo", "-root"});
  std::string frame = Hex(window);
  const size_t rootAt = tree.find("Root window id: ");
  const size_t parentAt = tree.find("Parent window id: ");
  if (rootAt != std::string::npos && parentAt != std::string::npos) {
    std::istringstream rootText(tree.substr(rootAt + 16)), parentText(tree.substr(parentAt + 18));
    std::string rootId, parentId;
    rootText >> rootId;
    parentText >> parentId;
    if (parentId != rootId) frame = parentId;
  }
  const std::string info = test::ToolOutput({"xwininfo", "-id", frame});
  const auto x = InfoField(info, "Absolute upper-left X"), y = InfoField(info, "Absolute upper-left Y");
  const auto width = InfoField(info, "Width"), height = InfoField(info, "Height");
  if (!x || !y || !width || !height || root.empty()) return std::nullopt;
  return QRect(int(*x), int(*y), int(*width), int(*height));
}

// The window manager's available area of the screen (_NET_WORKAREA of the first desktop).
QRect WorkArea() {
  const std::string out = test::ToolOutput({"xprop", "-root", "_NET_WORKAREA"});
  int x = 0, y = 0, width = 0, height = 0;
  const size_t at = out.find("= ");
  if (at == std::string::npos || std::sscanf(out.c_str() + at + 2, "%d, %d, %d, %d", &x, &y, &width, &height) != 4) {
    return QRect(0, 0, ScreenWidth, ScreenHeight);
  }
  return QRect(x, y, width, height);
}

std::string Text(const QRect& r) {
  return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
         std::to_string(r.height());
}

// The frame as the window manager reports it: the client's place and size on the screen
// (xwininfo) widened by the window's _NET_FRAME_EXTENTS (xprop); none before it has them.
std::optional<QRect> ReportedFrame(WId window) {
  const std::string extents = test::ToolOutput({"xprop", "-id", Hex(window), "_NET_FRAME_EXTENTS"});
  const std::string info = test::ToolOutput({"xwininfo", "-id", Hex(window)});
  int left = 0, right = 0, top = 0, bottom = 0;
  const size_t at = extents.find("= ");
  if (at == std::string::npos ||
      std::sscanf(extents.c_str() + at + 2, "%d, %d, %d, %d", &left, &right, &top, &bottom) != 4) {
    return std::nullopt;
  }
  const auto x = InfoField(info, "Absolute upper-left X"), y = InfoField(info, "Absolute upper-left Y");
  const auto width = InfoField(info, "Width"), height = InfoField(info, "Height");
  if (!x || !y || !width || !height) return std::nullopt;
  return QRect(int(*x), int(*y), int(*width), int(*height)).marginsAdded(QMargins(left, top, right, bottom));
}

// Waits until the window's frame, as drawn and as reported, lies on the screen's available
// area; false with the last frame seen in shown when it never does.
bool FrameComesOnScreen(WId window, QRect& shown) {
  const QRect area = WorkArea();
  return test::WaitUntil([&] {
    const std::optional<QRect> frame = FrameOnScreen(window);
    const std::optional<QRect> reported = ReportedFrame(window);
    if (frame) shown = *frame;
    if (frame && reported && area.contains(*frame) && !area.contains(*reported)) shown = *reported;
    return frame && reported && area.contains(*frame) && area.contains(*reported);
  }, 30000);
}

// The window's _NET_WM_STATE as xprop prints it.
std::string WMState(WId window) { return test::ToolOutput({"xprop", "-id", Hex(window), "_NET_WM_STATE"}); }

bool HasState(const std::string& states, const std::string& name) {
  return states.find("_NET_WM_STATE_" + name) != std::string::npos;
}

// What the window manager and the window both hold the window to be.
enum class TShownState { Normal, Maximized, FullScreen };

// Qt writes the state it asks for on the window before mapping it: the state is the window
// manager's once it manages the window (it sets WM_STATE then).
bool IsShownAs(const QWidget& form, TShownState state) {
  if (test::ToolOutput({"xprop", "-id", Hex(form.winId()), "WM_STATE"}).find("window state: Normal") == std::string::npos) {
    return false;
  }
  const std::string states = WMState(form.winId());
  const bool vertical = HasState(states, "MAXIMIZED_VERT"), horizontal = HasState(states, "MAXIMIZED_HORZ");
  const bool maximized = vertical && horizontal;
  const bool fullScreen = HasState(states, "FULLSCREEN");
  const Qt::WindowStates qt = form.windowState();
  switch (state) {
    case TShownState::Normal:
      return !vertical && !horizontal && !fullScreen &&
             !(qt & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized));
    case TShownState::Maximized:
      return maximized && !fullScreen && (qt & Qt::WindowMaximized) && !(qt & Qt::WindowFullScreen);
    case TShownState::FullScreen:
      return fullScreen && (qt & Qt::WindowFullScreen);
  }
  return false;
}

// Asks the window manager to change the window's state as a pager or a taskbar does: a
// _NET_WM_STATE client message to the root window, over a connection of its own.
enum TStateAction : uint32_t { saRemove = 0, saAdd = 1 };

void RequestWMState(WId window, TStateAction action, const std::vector<const char*>& states) {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection) != 0) {
    xcb_disconnect(connection);
    ADD_FAILURE() << "no connection to the X server";
    return;
  }
  const auto atom = [&](const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t found = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return found;
  };
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = xcb_window_t(window);
  message.type = atom("_NET_WM_STATE");
  message.data.data32[0] = action;
  message.data.data32[1] = states.size() > 0 ? atom(states[0]) : xcb_atom_t{XCB_ATOM_NONE};
  message.data.data32[2] = states.size() > 1 ? atom(states[1]) : xcb_atom_t{XCB_ATOM_NONE};
  message.data.data32[3] = 2;  // from a pager: the person's own request
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
  // A round trip: the server has taken the message before the connection goes.
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  xcb_disconnect(connection);
}

// Double-clicks the middle of the window's title bar, as a person toggles maximizing, until
// done; again after a while, when a busy machine made the clicks two single ones.
bool DoubleClickTitleBar(WId window, const std::function<bool()>& done) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::optional<QRect> frame = FrameOnScreen(window);
    const std::string info = test::ToolOutput({"xwininfo", "-id", Hex(window)});
    const auto clientTop = InfoField(info, "Absolute upper-left Y");
    if (!frame || !clientTop || *clientTop <= frame->top()) return false;  // no title bar to click
    const int x = frame->center().x();
    const int y = (frame->top() + int(*clientTop)) / 2;
    test::ToolOutput({"xdotool", "mousemove", std::to_string(x), std::to_string(y)});
    test::ToolOutput({"xdotool", "click", "--repeat", "2", "--delay", "60", "1"});
    if (test::WaitUntil(done, 10000)) return true;
  }
  return false;
}

// The scale the run was started with, for the artefacts' names: "100" or "150".
std::string ScaleName() {
  const QByteArray factor = qgetenv("QT_SCALE_FACTOR");
  return factor.isEmpty() ? "100" : std::to_string(qRound(factor.toDouble() * 100));
}

// The whole screen as the server shows it, frames and all.
void SaveScreen(const std::string& name) {
  QDir().mkpath(QStringLiteral(KV_ARTIFACT_DIR));
  const QString path =
      QStringLiteral(KV_ARTIFACT_DIR "/") + QString::fromStdString("window_manager_" + name + "_" + ScaleName() + ".png");
  EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(path)) << path.toStdString();
}

// The window part of "Config.json"; the state as the file names it ("wsMaximized"), none when
// empty.
void WriteWindowSettings(int64_t left, int64_t top, int64_t width, int64_t height, const std::string& state = {}) {
  CreateConfigurationFolder();
  const std::string stateMember = state.empty() ? std::string() : ", \"WindowState\": \"" + state + "\"";
  test::WriteBytes(test::ConfigFile(),
                   QByteArray::fromStdString("{\"Window\": {\"Left\": " + std::to_string(left) + ", \"Top\": " +
                                             std::to_string(top) + ", \"Width\": " + std::to_string(width) +
                                             ", \"Height\": " + std::to_string(height) + stateMember + "}}"));
}

class WindowManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (g_x == nullptr || !g_x->SkipReason.empty()) {
      GTEST_SKIP() << (g_x != nullptr ? g_x->SkipReason : "no X application");
    }
  }
  TScratchFolders m_folders;
};

// Runs open, which shows a modal window; once that window is on screen, hands it to look at and
// then closes it. A window that never comes on screen is closed unseen after a while.
void WhileModalShown(const std::function<void()>& open, const std::function<void(QWidget&)>& look) {
  bool seen = false;
  QElapsedTimer waited;
  waited.start();
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (seen || modal == nullptr) return;
    const bool exposed = modal->windowHandle() != nullptr && modal->windowHandle()->isExposed();
    if (!exposed && waited.elapsed() < 20000) return;
    seen = exposed;
    if (exposed) look(*modal);
    modal->done(QDialog::Rejected);
  });
  poll.start();
  open();
  EXPECT_TRUE(seen);
}

TEST_F(WindowManagerTest, EveryWindowIsTitledExactlyWithItsCaption) {
  // Not a first run: the window stays empty until a file is opened.
  CreateConfigurationFolder();
  test::WriteBytes(QString::fromStdString(ConfigurationFolder()) + QLatin1String(SampleFileName), "[]");
  test::TFakeMainForm main;
  TMainForm& form = *main.Form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 30000));
  // The empty window, then with a document open.
  EXPECT_TRUE(test::WaitUntil([&] { return NetWMName(form.winId()) == QStringLiteral("Kestova Viewer"); }, 30000))
      << NetWMName(form.winId()).value_or("(none)").toStdString();
  const QString document = m_folders.Data + "/a.json";
  test::WriteBytes(document, "{}");
  form.OpenFile(document);
  EXPECT_TRUE(test::WaitUntil([&] { return NetWMName(form.winId()) == document + " - Kestova Viewer"; }, 30000))
      << NetWMName(form.winId()).value_or("(none)").toStdString();

  // The windows and boxes, each as a person opens it.
  TQtMainFormDesktop desktop;
  {
    TWelcomeForm welcome([] {}, &form);
    welcome.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&welcome, 30000));
    EXPECT_EQ(NetWMName(welcome.winId()), QStringLiteral("Kestova viewer"));
  }
  {
    TKestovaViewerSettings settings;
    settings.ResetSections();
    TSettingForm preferences(settings, {[] { return false; }, [] {}}, &form);
    preferences.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&preferences, 30000));
    EXPECT_EQ(NetWMName(preferences.winId()), QStringLiteral("Kestova Preferences"));
    SaveScreen("preferences");
  }
  {
    TAboutForm about(&form, desktop, QStringLiteral("1.0.0"));
    about.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about, 30000));
    EXPECT_EQ(NetWMName(about.winId()), QStringLiteral("About"));
  }
  const struct {
    const char* Caption;
    TMessageIcon Icon;
    TMessageButtons Buttons;
  } boxes[] = {
      {"Error", micError, mbsOK},
      {ReloadCaption, micQuestion, mbsYesNo},
      {LatestVersionCaption, micInformation, mbsOK},
      {NewVersionCaption, micInformation, mbsYesNo},
      {OutOfDateCaption, micWarning, mbsOK},
      {SignOutCaption, micQuestion, mbsYesNo},
  };
  for (const auto& box : boxes) {
    std::optional<QString> shown;
    WhileModalShown([&] { desktop.MessageBox(&form, QString::fromUtf8(box.Caption), QStringLiteral("text"), box.Icon,
                                             box.Buttons); },
                    [&](QWidget& window) {
                      shown = NetWMName(window.winId());
                      if (std::string(box.Caption) == SignOutCaption) SaveScreen("sign_out_box");
                    });
    EXPECT_EQ(shown, QString::fromUtf8(box.Caption));
  }
}

TEST_F(WindowManagerTest, TheMainWindowsFrameLiesOnTheScreen) {
  constexpr int64_t Max = 2147483647;
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();  // in the window's pixels
  const struct {
    const char* Name;
    bool Stored;  // false: a first start, without a settings file
    int64_t Left, Top, Width, Height;
    bool Kept;       // the stored bounds fit and stand as they are
    bool SizeKept;   // the size fits and stands; the window is moved in
  } cases[] = {
      {"first_start", false, 0, 0, 0, 0, false, false},
      {"fitting", true, 100, 80, 500, 400, true, true},
      {"touching_a_corner", true, area.right() - 20, area.bottom() - 30, 500, 400, false, true},
      // Fits the screen at 100 % and not at 150 %.
      {"saved_at_100_percent", true, 150, 40, 1000, 650, area.height() > 700, area.height() > 700},
      {"near_the_integer_limits", true, Max, Max, Max, Max, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Stored) {
      WriteWindowSettings(c.Left, c.Top, c.Width, c.Height);
    } else {
      QFile::remove(test::ConfigFile());
    }
    test::TFakeMainForm main;
    TMainForm& form = *main.Form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 30000));
    QRect frame;
    EXPECT_TRUE(FrameComesOnScreen(form.winId(), frame)) << Text(frame) << " on " << Text(WorkArea());
    if (c.Kept) {
      EXPECT_EQ(form.geometry(), QRect(c.Left, c.Top, c.Width, c.Height));
    }
    if (c.SizeKept) {
      EXPECT_EQ(form.size(), QSize(c.Width, c.Height));
    }
    if (!c.Stored) {
      // The first start's width stands, and the frame stays in the middle.
      EXPECT_EQ(form.width(), 600);
      EXPECT_LE(std::abs(frame.center().x() - WorkArea().center().x()), 2) << Text(frame);
    }
    SaveScreen(c.Name);
  }
}

TEST_F(WindowManagerTest, DialogsLieOnTheScreen) {
  // The main window in a corner: the about window, centred on it, would reach past the edge.
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  WriteWindowSettings(area.right() - 400, area.bottom() - 400, 400, 400);
  test::TFakeMainForm main;
  TMainForm& form = *main.Form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 30000));
  TQtMainFormDesktop desktop;
  QRect frame;
  {
    TAboutForm about(&form, desktop, QStringLiteral("1.0.0"));
    about.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about, 30000));
    EXPECT_TRUE(FrameComesOnScreen(about.winId(), frame)) << "about: " << Text(frame);
    EXPECT_EQ(about.size(), QSize(512, 278));
    SaveScreen("about");
  }
  {
    TWelcomeForm welcome([] {}, &form);
    welcome.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&welcome, 30000));
    EXPECT_TRUE(FrameComesOnScreen(welcome.winId(), frame)) << "welcome: " << Text(frame);
    EXPECT_EQ(welcome.size(), QSize(736, 484));
    SaveScreen("welcome");
  }
  {
    TKestovaViewerSettings settings;
    settings.ResetSections();
    TSettingForm preferences(settings, {[] { return false; }, [] {}}, &form);
    preferences.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&preferences, 30000));
    EXPECT_TRUE(FrameComesOnScreen(preferences.winId(), frame)) << "preferences: " << Text(frame);
    EXPECT_EQ(preferences.size(), QSize(259, 277));
  }
}

// The program itself, as started from a desktop with a file it cannot read: its first window
// and the error box over it, each titled with its caption and on this screen.
TEST_F(WindowManagerTest, TheProgramsWindowsAreTitledAndOnTheScreen) {
  const QString document = m_folders.Data + "/not-json.json";
  test::WriteBytes(document, "not json");
  QProcess viewer;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "xcb");
  viewer.setProcessEnvironment(environment);
  viewer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  viewer.start(KV_VIEWER_BINARY, {document});
  ASSERT_TRUE(viewer.waitForStarted(5000));
  // Its windows, found by its process, by their titles.
  std::map<QString, WId> windows;
  const auto shown = [&] {
    windows.clear();
    std::istringstream found(
        test::ToolOutput({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(viewer.processId())}));
    for (unsigned long long id = 0; found >> id;) windows[NetWMName(id).value_or(QString())] = id;
    // The box comes while the file is still being loaded, under its name.
    return windows.count("Error") == 1 && windows.count(document + " - Kestova Viewer") == 1;
  };
  EXPECT_TRUE(test::WaitUntil(shown, 60000)) << [&] {
    std::string titles;
    for (const auto& [title, id] : windows) titles += "\"" + title.toStdString() + "\" ";
    return titles;
  }();
  for (const auto& [title, id] : windows) {
    QRect frame;
    EXPECT_TRUE(FrameComesOnScreen(id, frame)) << title.toStdString() << ": " << Text(frame);
  }
  SaveScreen("program_first_start");
  viewer.terminate();
  EXPECT_TRUE(viewer.waitForFinished(10000));
}

// Every client rectangle the window is moved to while in the normal state, as the window
// manager places it.
class TNormalPlaces final : public QObject {
 public:
  explicit TNormalPlaces(QWidget& window) : m_window(window) { window.installEventFilter(this); }
  ~TNormalPlaces() override { m_window.removeEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    const bool normal = !(m_window.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized));
    if (watched == &m_window && event->type() == QEvent::Move && normal) Places.push_back(m_window.geometry());
    return false;
  }
  std::vector<QRect> Places;

 private:
  QWidget& m_window;
};

// Saved maximized on a larger screen and started on this one: each way back from the window
// manager's maximizing and full screen leaves the whole frame on the screen, title bar
// included, so the window can still be moved, maximized again and closed with the mouse.
TEST_F(WindowManagerTest, LeavingMaximizedAfterAStartOnASmallerScreenKeepsTheTitleBarOnIt) {
  WriteWindowSettings(200, 150, 1700, 950, "wsMaximized");
  test::TFakeMainForm main;
  TMainForm& form = *main.Form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 30000));
  const WId window = form.winId();
  ASSERT_TRUE(test::WaitUntil([&] { return IsShownAs(form, TShownState::Maximized); }, 30000)) << WMState(window);
  SaveScreen("started_maximized");

  // A double click on the title bar, as a person un-maximizes it.
  TNormalPlaces places(form);
  ASSERT_TRUE(DoubleClickTitleBar(window, [&] { return IsShownAs(form, TShownState::Normal); })) << WMState(window);
  QRect frame;
  EXPECT_TRUE(FrameComesOnScreen(window, frame)) << Text(frame) << " on " << Text(WorkArea());
  SaveScreen("unmaximized");
  // The bounds it had before maximizing fit with the frame: the window manager puts it there
  // straight away, and the title bar is never off the screen in between.
  const QMargins margins = form.windowHandle()->frameMargins();
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  for (const QRect& place : places.Places) {
    EXPECT_TRUE(area.contains(place.marginsAdded(margins))) << Text(place.marginsAdded(margins)) << " on " << Text(area);
  }

  // The title bar is there to maximize it again, and to un-maximize it once more.
  ASSERT_TRUE(DoubleClickTitleBar(window, [&] { return IsShownAs(form, TShownState::Maximized); })) << WMState(window);
  ASSERT_TRUE(DoubleClickTitleBar(window, [&] { return IsShownAs(form, TShownState::Normal); })) << WMState(window);
  EXPECT_TRUE(FrameComesOnScreen(window, frame)) << "again: " << Text(frame);

  // Maximized and full screen from a taskbar, then out of both.
  RequestWMState(window, saAdd, {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"});
  ASSERT_TRUE(test::WaitUntil([&] { return IsShownAs(form, TShownState::Maximized); }, 30000)) << WMState(window);
  RequestWMState(window, saAdd, {"_NET_WM_STATE_FULLSCREEN"});
  ASSERT_TRUE(test::WaitUntil([&] { return IsShownAs(form, TShownState::FullScreen); }, 30000)) << WMState(window);
  RequestWMState(window, saRemove, {"_NET_WM_STATE_FULLSCREEN"});
  ASSERT_TRUE(test::WaitUntil([&] { return IsShownAs(form, TShownState::Maximized); }, 30000)) << WMState(window);
  RequestWMState(window, saRemove, {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"});
  ASSERT_TRUE(test::WaitUntil([&] { return IsShownAs(form, TShownState::Normal); }, 30000)) << WMState(window);
  EXPECT_TRUE(FrameComesOnScreen(window, frame)) << "from a taskbar: " << Text(frame);
  SaveScreen("unmaximized_from_a_taskbar");
}

// A window the window manager gives back with its title bar off the screen (it restores the
// bounds the window had before, which the frame did not fit) is moved in at once.
TEST_F(WindowManagerTest, AWindowRestoredWithItsFrameOffTheScreenIsFittedAgain) {
  QFile::remove(test::ConfigFile());
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  const struct {
    const char* Name;
    Qt::WindowState State;
    TShownState Shown;
    const char* First;
    const char* Second;
  } cases[] = {
      {"maximized", Qt::WindowMaximized, TShownState::Maximized, "_NET_WM_STATE_MAXIMIZED_VERT",
       "_NET_WM_STATE_MAXIMIZED_HORZ"},
      {"full_screen", Qt::WindowFullScreen, TShownState::FullScreen, "_NET_WM_STATE_FULLSCREEN", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TFakeMainForm main;
    TMainForm& form = *main.Form;
    // The client area as large as the screen's: with the frame around it, the title bar is off.
    form.setGeometry(area);
    form.setWindowState(c.State);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 30000));
    const WId window = form.winId();
    ASSERT_TRUE(test::WaitUntil([&] { return IsShownAs(form, c.Shown); }, 30000)) << WMState(window);
    std::vector<const char*> states{c.First};
    if (c.Second != nullptr) states.push_back(c.Second);
    RequestWMState(window, saRemove, states);
    ASSERT_TRUE(test::WaitUntil([&] { return IsShownAs(form, TShownState::Normal); }, 30000)) << WMState(window);
    QRect frame;
    EXPECT_TRUE(FrameComesOnScreen(window, frame)) << Text(frame) << " on " << Text(WorkArea());
    SaveScreen(std::string("left_") + c.Name);
  }
}

}  // namespace
}  // namespace kv
