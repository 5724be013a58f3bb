#include "app/one_instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QLocalSocket>
#include <QProcess>
#include <QtEndian>

#include <csignal>

#include "app/program_start.h"
#include "tests/app/app_test_support.h"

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
  QProcess* StartViewer(const QStringList& args) {
    auto* process = new QProcess;
    m_processes.append(process);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(KV_VIEWER_BINARY, args);
    EXPECT_TRUE(process->waitForStarted(5000));
    return process;
  }
  // Runs a start that must hand over and end; returns its exit code.
  int RunViewer(const QStringList& args) {
    QProcess* process = StartViewer(args);
    EXPECT_TRUE(test::WaitUntil([&] { return process->state() == QProcess::NotRunning; }, 15000));
    EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
    return process->exitCode();
  }
  QString SocketPath() const { return OneInstanceFolder() + OneInstanceIdentifier; }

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

}  // namespace
}  // namespace kv
