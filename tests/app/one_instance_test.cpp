#include "app/one_instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QLocalSocket>
#include <QProcess>
#include <QtEndian>

#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <csignal>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/configuration_folder.h"
#include "app/settings.h"
#include "tests/app/app_test_support.h"
#include "tests/app/main_form_test_support.h"

namespace kv {
namespace {

TEST(OneInstanceCodec, WritesAndReadsTheDelimitedText) {
  const struct {
    QStringList items;
    QString text;
  } cases[] = {
      {{}, ""},
      {{""}, "\"\""},
      {{"a"}, "a"},
      {{"a", "b"}, "a,b"},
      {{"/home/u/a b.json"}, "\"/home/u/a b.json\""},
      {{"x,y"}, "\"x,y\""},
      {{"say \"hi\""}, "\"say \"\"hi\"\"\""},
      {{"\""}, "\"\"\"\""},
      {{"", ""}, ","},
      {{"a", "", "b"}, "a,,b"},
      {{"a", ""}, "a,"},
      {{"tab\there", "line\nbreak"}, "\"tab\there\",\"line\nbreak\""},
      {{QString::fromUtf8("/d\xC3\xA9j\xC3\xA0/x.json")}, QString::fromUtf8("/d\xC3\xA9j\xC3\xA0/x.json")},
      {{"kestovaviewer://signin/?authResponse=eyJ0.eyJ1.sig"}, "kestovaviewer://signin/?authResponse=eyJ0.eyJ1.sig"},
  };
  for (const auto& [items, text] : cases) {
    EXPECT_EQ(EncodeDelimitedText(items), text) << text.toStdString();
    EXPECT_EQ(DecodeDelimitedText(text), items) << text.toStdString();
  }
  // Outside quotes a blank ends an item, so an unquoted path with blanks falls apart.
  EXPECT_EQ(DecodeDelimitedText("  a ,  b c"), (QStringList{"a", "b", "c"}));
}

TEST(OneInstanceCodec, EveryListOfAwkwardItemsSurvivesTheRoundTrip) {
  const QStringList pieces = {"", " ", ",", "\"", "\"\"", "a", QString(QChar(1)), "a\"b,c d", "\"x\"", " lead"};
  int checked = 0;
  for (const QString& first : pieces) {
    for (const QString& second : pieces) {
      for (const QString& third : pieces) {
        for (const QStringList& items : {QStringList{first}, QStringList{first, second}, QStringList{first, second, third}}) {
          ASSERT_EQ(DecodeDelimitedText(EncodeDelimitedText(items)), items) << EncodeDelimitedText(items).toStdString();
          ++checked;
        }
      }
    }
  }
  EXPECT_GT(checked, 0);
}

TEST(OneInstanceCodec, SignInURLPrefixIgnoresLetterCase) {
  QString token;
  EXPECT_TRUE(IsSignInURL("kestovaviewer://signin/?authResponse=AbC.dEf", &token));
  EXPECT_EQ(token, "AbC.dEf");
  EXPECT_TRUE(IsSignInURL("KESTOVAVIEWER://SIGNIN/?AUTHRESPONSE=XyZ", &token));
  EXPECT_EQ(token, "XyZ");  // the token keeps its own letter case
  EXPECT_TRUE(IsSignInURL("kestovaviewer://signin/?authResponse=", &token));
  EXPECT_EQ(token, "");
  EXPECT_FALSE(IsSignInURL("kestovaviewer://signin/?authResponse", &token));
  EXPECT_FALSE(IsSignInURL("/home/u/kestovaviewer://signin/?authResponse=x", &token));
  EXPECT_FALSE(IsSignInURL(QString::fromUtf8("kestovaviewer://sıgnin/?authResponse=x"), &token));
}

// The viewer needs about a dozen descriptors of its own; the rest the stalled peers can take.
constexpr rlim_t StalledTestDescriptorLimit = 32;

bool ReadWholeFile(const QString& path, std::string& out) {
  std::ifstream file(QFile::encodeName(path).toStdString(), std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  out = text.str();
  return static_cast<bool>(file);
}

mode_t ModeOf(const QString& path) {
  struct stat info {};
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode : 0;
}

// Two real processes: this test program and the built kestova-viewer.
class OneInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateConfigurationFolder();
    m_server.Identifier = OneInstanceIdentifier;
    QObject::connect(&m_server, &TOneInstance::ParamsReceived, &m_server, [this](const QStringList& params) {
      m_received.append(params);
      m_onMainThread = m_onMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
    });
  }
  void TearDown() override {
    for (QProcess* process : m_processes) {
      if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(5000);
      }
      delete process;
    }
  }
  QProcess* StartViewer(const QStringList& args, const std::function<void()>& inChild = {},
                        const QString& folder = {}) {
    auto* process = new QProcess;
    m_processes.append(process);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (inChild) process->setChildProcessModifier(inChild);
    if (!folder.isEmpty()) process->setWorkingDirectory(folder);
    process->start(KV_VIEWER_BINARY, args);
    EXPECT_TRUE(process->waitForStarted(5000));
    return process;
  }
  // Runs a start that must hand over and end; returns its exit code.
  int RunViewer(const QStringList& args, const QString& folder = {}) {
    QProcess* process = StartViewer(args, {}, folder);
    EXPECT_TRUE(test::WaitUntil([&] { return process->state() == QProcess::NotRunning; }, 15000));
    EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
    return process->exitCode();
  }
  QString SocketPath() const { return OneInstanceFolder() + OneInstanceIdentifier; }
  // The recent list that a running viewer last saved.
  static std::vector<std::string> SavedRecentList() {
    TKestovaViewerSettings settings;
    (void)settings.Load();
    return settings.Recent.List;
  }
  static bool SavedRecentListHas(const QString& fileName) {
    const std::vector<std::string> list = SavedRecentList();
    return std::find(list.begin(), list.end(), QFile::encodeName(fileName).toStdString()) != list.end();
  }
  // A first start, ready once its window has shown (and opened the first-run sample).
  QProcess* StartFirstViewer(const std::function<void()>& inChild = {}) {
    QProcess* first = StartViewer({}, inChild);
    const QString sample = QString::fromStdString(ConfigurationFolder()) + SampleFileName;
    EXPECT_TRUE(test::WaitUntil([&] { return SavedRecentListHas(sample); }, 20000));
    return first;
  }
  QString Document(const QString& name) const {
    const QString path = m_xdg.Root() + "/docs/" + name;
    QDir().mkpath(m_xdg.Root() + "/docs");
    test::WriteBytes(path, "{\"a\": 1}");
    return path;
  }

  test::TTempXDG m_xdg;
  TOneInstance m_server;
  QList<QStringList> m_received;
  bool m_onMainThread = true;
  QList<QProcess*> m_processes;
};

TEST_F(OneInstanceTest, ASecondStartHandsOverItsParametersAndEnds) {
  ASSERT_EQ(m_server.Start(), oisServer);
  EXPECT_TRUE(m_server.GetIsServer());
  EXPECT_EQ(m_server.Start(), oisServer);  // asking again changes nothing
  EXPECT_EQ(m_server.SocketPath(), m_xdg.Runtime + "/" + OneInstanceIdentifier);

  const QStringList params = {"/tmp/a b.json", "x,\"y\"", "", QString::fromUtf8("\xC3\xA9")};
  EXPECT_EQ(RunViewer(params), 0);
  ASSERT_TRUE(test::WaitUntil([&] { return m_received.size() == 1; }));
  EXPECT_EQ(m_received[0], params);

  EXPECT_EQ(RunViewer({}), 0);
  ASSERT_TRUE(test::WaitUntil([&] { return m_received.size() == 2; }));
  EXPECT_EQ(m_received[1], QStringList());
  EXPECT_TRUE(m_onMainThread);
}

TEST_F(OneInstanceTest, TheSocketIsForThisUserOnly) {
  ASSERT_EQ(m_server.Start(), oisServer);
  const mode_t socket = ModeOf(m_server.SocketPath());
  EXPECT_TRUE(S_ISSOCK(socket));
  EXPECT_EQ(socket & 077, 0u) << std::oct << socket;
  EXPECT_EQ(ModeOf(m_xdg.Runtime) & 07777, 0700u);

  // A runtime folder others can enter is not used; ours in the configuration folder is.
  TOneInstance other;
  other.Identifier = OneInstanceIdentifier;
  for (const char* runtime : {"open", ""}) {
    const QString folder = m_xdg.Root() + "/" + runtime;
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFile::permissions(folder) | QFileDevice::ReadOther | QFileDevice::ExeOther);
    qputenv("XDG_RUNTIME_DIR", runtime[0] != '\0' ? folder.toUtf8() : QByteArray());
    const QString own = QString::fromStdString(ConfigurationFolder()) + "Run/";
    EXPECT_EQ(OneInstanceFolder(), own);
    EXPECT_EQ(ModeOf(own) & 07777, 0700u);
  }
  ASSERT_EQ(other.Start(), oisServer);
  EXPECT_EQ(ModeOf(other.SocketPath()) & 077, 0u);
  EXPECT_EQ(RunViewer({"via fallback"}), 0);
}

TEST_F(OneInstanceTest, OversizedMessagesAreRefused) {
  ASSERT_EQ(m_server.Start(), oisServer);
  EXPECT_EQ(RunViewer({QString(60 * 1024, 'a')}), 0);  // a large sign-in URL still passes
  ASSERT_TRUE(test::WaitUntil([&] { return m_received.size() == 1; }));
  EXPECT_EQ(RunViewer({QString(MaxOneInstanceMessageSize + 1, 'a')}), 1);

  // A peer that announces more than the limit is cut off at once.
  QLocalSocket raw;
  raw.connectToServer(m_server.SocketPath());
  ASSERT_TRUE(raw.waitForConnected(2000));
  QByteArray header(4, '\0');
  qToBigEndian<quint32>(MaxOneInstanceMessageSize + 1, header.data());
  raw.write(header + QByteArray(1000, 'a'));
  raw.flush();
  EXPECT_TRUE(test::WaitUntil([&] { return raw.state() == QLocalSocket::UnconnectedState; }));
  test::WaitUntil([] { return false; }, 200);
  EXPECT_EQ(m_received.size(), 1);
}

TEST_F(OneInstanceTest, ASocketLeftByACrashedServerIsRecovered) {
  QProcess* first = StartViewer({});
  ASSERT_TRUE(test::WaitUntil([&] { return QFileInfo::exists(SocketPath()); }, 15000));
  // A process that has ended has no id, and kill(0) would signal the whole test group.
  ASSERT_GT(first->processId(), 0);
  ::kill(static_cast<pid_t>(first->processId()), SIGKILL);
  ASSERT_TRUE(first->waitForFinished(5000));
  ASSERT_TRUE(QFileInfo::exists(SocketPath()));  // stale: nobody listens

  QElapsedTimer timer;
  timer.start();
  ASSERT_EQ(m_server.Start(), oisServer);
  EXPECT_LT(timer.elapsed(), 2000);
  EXPECT_EQ(RunViewer({"after the crash"}), 0);
  ASSERT_TRUE(test::WaitUntil([&] { return m_received.size() == 1; }));
  EXPECT_EQ(m_received[0], QStringList{"after the crash"});
}

TEST_F(OneInstanceTest, AServerThatCannotListenHoldsNoLaterStartBack) {
  // Something that is no socket and cannot be removed sits where the socket belongs.
  ASSERT_TRUE(QDir().mkpath(SocketPath() + "/occupied"));
  ASSERT_EQ(m_server.Start(), oisServer);
  TOneInstance later;
  later.Identifier = OneInstanceIdentifier;
  QElapsedTimer timer;
  timer.start();
  EXPECT_EQ(later.Start(), oisServer);  // opens its own window rather than waiting and ending
  EXPECT_LT(timer.elapsed(), 2000);
}

TEST_F(OneInstanceTest, OfTwoStartsAtOnceOneServes) {
  QProcess* first = StartViewer({"one"});
  QProcess* second = StartViewer({"two"});
  ASSERT_TRUE(test::WaitUntil(
      [&] { return first->state() == QProcess::NotRunning || second->state() == QProcess::NotRunning; }, 15000));
  test::WaitUntil([] { return false; }, 500);
  QProcess* ended = first->state() == QProcess::NotRunning ? first : second;
  QProcess* serving = ended == first ? second : first;
  EXPECT_EQ(serving->state(), QProcess::Running);
  EXPECT_EQ(ended->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(ended->exitCode(), 0);
  // And a later start finds the one that serves.
  EXPECT_EQ(RunViewer({"three"}), 0);
  EXPECT_EQ(serving->state(), QProcess::Running);
}

TEST_F(OneInstanceTest, ALaterStartsFilesOpenInTheRunningWindow) {
  QProcess* first = StartFirstViewer();
  // A name relative to the later start's own folder.
  const QString one = Document("one.json");
  EXPECT_EQ(RunViewer({"one.json"}, m_xdg.Root() + "/docs"), 0);
  EXPECT_TRUE(test::WaitUntil([&] { return SavedRecentListHas(one); }, 15000));
  // A burst of starts at once: every file reaches the running window.
  const QStringList burst = {Document("a.json"), Document("b b.json"), Document("c.json")};
  QList<QProcess*> starts;
  for (const QString& file : burst) starts.append(StartViewer({file}));
  for (QProcess* start : starts) {
    EXPECT_TRUE(test::WaitUntil([&] { return start->state() == QProcess::NotRunning; }, 15000));
    EXPECT_EQ(start->exitCode(), 0);
  }
  EXPECT_TRUE(test::WaitUntil(
      [&] { return std::all_of(burst.begin(), burst.end(), [](const QString& file) { return SavedRecentListHas(file); }); },
      15000));
  EXPECT_EQ(first->state(), QProcess::Running);
}

TEST_F(OneInstanceTest, DroppingThreeFilesOpensAllThree) {
  ASSERT_EQ(m_server.Start(), oisServer);
  test::TFakeMainForm main({}, {}, &m_server);
  // The further files go to real processes of the program, which hand them to this window.
  main.Desktop->OnStartProcess = [this](const QStringList& arguments) { return StartViewer(arguments) != nullptr; };
  const QStringList files = {Document("first.json"), Document("second.json"), Document("third.json")};
  main.Form->FormDropFiles(files);
  ASSERT_TRUE(test::WaitUntil([&] { return main.Document->Loads.size() == 3; }, 20000));
  std::vector<std::string> opened = main.Document->Loads;
  EXPECT_EQ(opened[0], QFile::encodeName(files[0]).toStdString());
  std::sort(opened.begin(), opened.end());
  std::vector<std::string> expected;
  for (const QString& file : files) expected.push_back(QFile::encodeName(file).toStdString());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(opened, expected);
  EXPECT_EQ(Settings->Recent.List.size(), 3u);
}

TEST_F(OneInstanceTest, SIGTERMClosesTheWindowTheNormalWay) {
  QProcess* first = StartFirstViewer();
  std::string before;
  ASSERT_TRUE(ReadWholeFile(test::ConfigFile(), before));
  ASSERT_NE(before.find("\"Version\": \"\""), std::string::npos);  // the window's own save comes at its end
  // A process that has ended has no id, and kill(0) would signal the whole test group.
  ASSERT_GT(first->processId(), 0);
  ::kill(static_cast<pid_t>(first->processId()), SIGTERM);
  ASSERT_TRUE(first->waitForFinished(15000));
  EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(first->exitCode(), 0);
  std::string after;
  ASSERT_TRUE(ReadWholeFile(test::ConfigFile(), after));
  EXPECT_EQ(after.find("\"Version\": \"\""), std::string::npos) << after;
  EXPECT_FALSE(QFileInfo::exists(SocketPath()));
}

TEST_F(OneInstanceTest, AFIFOSettingsFileDoesNotHoldTheStartBack) {
  ASSERT_EQ(::mkfifo(QFile::encodeName(test::ConfigFile()).constData(), 0600), 0);
  QProcess* first = StartViewer({});
  // Its window is made: the scheme is registered, and a later start hands over to it.
  EXPECT_TRUE(test::WaitUntil([&] { return QFile::exists(m_xdg.Data + "/applications/kestovaviewer.desktop"); }, 15000));
  EXPECT_EQ(RunViewer({Document("later.json")}), 0);
  EXPECT_TRUE(test::WaitUntil([&] { return SavedRecentListHas(m_xdg.Root() + "/docs/later.json"); }, 15000));
  EXPECT_EQ(first->state(), QProcess::Running);
}

// A FIFO at a font's place once held the first start for ever in Qt's font loader, before its
// window; later starts handed over to it and SIGTERM could not end it.
TEST_F(OneInstanceTest, AFIFOFontFileHoldsNeitherTheStartNorALaterStart) {
  const QString fonts = QString::fromStdString(ConfigurationFolder()) + "Res/Fonts/";
  ASSERT_TRUE(QDir().mkpath(fonts));
  const QByteArray font = QFile::encodeName(fonts + "INTER-BOLD.ttf");
  ASSERT_EQ(::mkfifo(font.constData(), 0600), 0);
  QProcess* first = StartFirstViewer();
  EXPECT_EQ(RunViewer({Document("later.json")}), 0);
  EXPECT_TRUE(test::WaitUntil([&] { return SavedRecentListHas(m_xdg.Root() + "/docs/later.json"); }, 15000))
      << "the running window took the later start's file";
  struct stat info {};
  ASSERT_EQ(::lstat(font.constData(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode)) << "the FIFO gave way to the font";
  EXPECT_GT(info.st_size, 0);
  ASSERT_GT(first->processId(), 0);
  ::kill(static_cast<pid_t>(first->processId()), SIGTERM);
  ASSERT_TRUE(test::WaitUntil([&] { return first->state() == QProcess::NotRunning; }, 15000));
  EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(first->exitCode(), 0);
}

// The single-instance folder "Run/" (used when the runtime folder is not private) and the folder
// of the upload copies ".uploads" once were followed when a link stood in their place: the
// linked folder was set to 0700 and got our socket and lock, or lost its "share-" files at
// every start.
TEST_F(OneInstanceTest, LinksInThePlaceOfOurPrivateFoldersAreNotFollowed) {
  const struct {
    const char* folder;
    bool channel;  // whether a later start still finds the running one
  } cases[] = {{"Run", false}, {".uploads", true}};
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const QString link = QString::fromStdString(ConfigurationFolder()) + c.folder;
    const test::TElsewhere elsewhere(m_xdg.Root() + "/elsewhere-" + c.folder);
    ASSERT_TRUE(QFile::link(elsewhere.Path, link));
    // Without a private runtime folder the channel would live in "Run/".
    qputenv("XDG_RUNTIME_DIR", c.channel ? runtime : QByteArray());
    QProcess* first = StartFirstViewer();
    const QString later = Document(QStringLiteral("later-%1.json").arg(c.folder));
    QProcess* second = StartViewer({later});
    qputenv("XDG_RUNTIME_DIR", runtime);
    // Either way the later start's file opens: in the running window, or in one of its own.
    EXPECT_TRUE(test::WaitUntil([&] { return SavedRecentListHas(later); }, 20000));
    if (c.channel) {
      EXPECT_TRUE(test::WaitUntil([&] { return second->state() == QProcess::NotRunning; }, 15000));
      EXPECT_EQ(second->exitCode(), 0);
    } else {
      EXPECT_EQ(second->state(), QProcess::Running) << "no channel to hand over through: a window of its own";
    }
    for (QProcess* viewer : {first, second}) {
      if (viewer->state() == QProcess::NotRunning || viewer->processId() <= 0) continue;
      ::kill(static_cast<pid_t>(viewer->processId()), SIGTERM);
      EXPECT_TRUE(test::WaitUntil([&] { return viewer->state() == QProcess::NotRunning; }, 15000));
      EXPECT_EQ(viewer->exitStatus(), QProcess::NormalExit);
      EXPECT_EQ(viewer->exitCode(), 0);
    }
    elsewhere.ExpectUntouched();
    const QFileInfo stillALink(link);
    EXPECT_TRUE(stillALink.isSymLink());
    ASSERT_TRUE(QFile::remove(link));
    // The next case's first start is a first run again, known by its sample in the list.
    QFile::remove(test::ConfigFile());
    QFile::remove(QString::fromStdString(ConfigurationFolder()) + SampleFileName);
  }
}

// Descriptors open in this process now.
rlim_t OpenDescriptors() {
  rlim_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) count += entry.path().filename() != ".";
  return count - 1;  // the iterator's own
}

TEST_F(OneInstanceTest, AServerWhoseAcceptFailsServesAgainOnceDescriptorsAreFree) {
  ASSERT_EQ(m_server.Start(), oisServer);
  QLocalSocket peer;
  peer.connectToServer(m_server.SocketPath());
  ASSERT_TRUE(peer.waitForConnected(2000));  // queued, not yet accepted
  rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit none = saved;
  none.rlim_cur = OpenDescriptors();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
  // Accepting fails for want of a descriptor (depending on the Qt version, Qt then also closes
  // the server and removes its socket).
  test::WaitUntil([] { return false; }, 1000);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(RunViewer({"after"}), 0);
  ASSERT_TRUE(test::WaitUntil([&] { return !m_received.isEmpty(); }));
  EXPECT_EQ(m_received.back(), QStringList{"after"});
}

TEST_F(OneInstanceTest, StalledPeersUnderALowDescriptorLimitLeaveTheChannelWorking) {
  // Few descriptors to spare: the stalled peers below exhaust them, which closes the listening
  // socket; the server must listen again once they are cut off.
  QProcess* first = StartFirstViewer([] {
    rlimit limit{StalledTestDescriptorLimit, StalledTestDescriptorLimit};
    ::setrlimit(RLIMIT_NOFILE, &limit);
  });
  // All at once, as a flood would come: the descriptors run out and the server stops listening.
  std::vector<std::unique_ptr<QLocalSocket>> stalled;
  for (int i = 0; i < 60; ++i) {
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(SocketPath());
    if (socket->waitForConnected(10)) {
      socket->write(QByteArray(2, '\0'));  // half a length, and never the rest
      socket->flush();
    }
    stalled.push_back(std::move(socket));
    QCoreApplication::processEvents();
  }
  test::WaitUntil([] { return false; }, 300);
  const QString later = Document("later.json");
  EXPECT_EQ(RunViewer({later}), 0);
  EXPECT_TRUE(test::WaitUntil([&] { return SavedRecentListHas(later); }, 15000));
  EXPECT_EQ(first->state(), QProcess::Running);
}

}  // namespace
}  // namespace kv
