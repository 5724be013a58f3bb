#include "app/url_protocol.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <thread>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include "app/configuration_folder.h"
#include "tests/app/app_test_support.h"
#include "tests/platform/file_test_support.h"

namespace kv {
namespace {

using test::Backdate;
using test::ModificationTime;
using test::ReadFileBytes;

// How a desktop reads one Exec argument back: string escapes first, then the quoting rule
// (an argument with a reserved character must be quoted), then the doubled '%'.
QString ReadExecArgument(const QString& value) {
  QString unescaped;
  for (qsizetype i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      const QChar next = value[++i];
      unescaped += next == 'n' ? QChar('\n') : next == 't' ? QChar('\t') : next == 'r' ? QChar('\r') : next == 's' ? QChar(' ') : next;
    } else {
      unescaped += value[i];
    }
  }
  const bool quoted = unescaped.size() >= 2 && unescaped.startsWith('"') && unescaped.endsWith('"');
  if (!quoted) {
    for (const QChar c : unescaped) {
      if (QStringLiteral(" \t\n\"'\\><~|&;$*?#()`").contains(c)) return "<reserved unquoted>";
    }
  }
  QString argument;
  const qsizetype begin = quoted ? 1 : 0;
  const qsizetype end = quoted ? unescaped.size() - 1 : unescaped.size();
  for (qsizetype i = begin; i < end; ++i) {
    const QChar c = unescaped[i];
    if (quoted && c == '\\') {
      argument += unescaped[++i];
      continue;
    }
    if (c == '"') return "<stray quote>";
    if (c == '%') {
      if (i + 1 >= end || unescaped[i + 1] != '%') return "<field code>";
      ++i;
    }
    argument += c;
  }
  return argument;
}

// Quoted only when a reserved character asks for it: xdg-open without a desktop environment
// takes the quotes for part of the program's name.
TEST(DesktopExecArgument, QuotesAndEscapesByTheDesktopEntryRules) {
  const std::pair<QString, QString> cases[] = {
      {"/usr/bin/kestova-viewer", "/usr/bin/kestova-viewer"},
      {"/opt/kv-1.2_b+c,d=e@f:g/kv", "/opt/kv-1.2_b+c,d=e@f:g/kv"},
      {"/opt/My Apps/kv", R"("/opt/My Apps/kv")"},
      {"/opt/tab\there", "\"/opt/tab\\there\""},
      {"/opt/it's/kv", R"("/opt/it's/kv")"},
      {"/opt/a>b<c|d&e;f/kv", R"("/opt/a>b<c|d&e;f/kv")"},
      {"/opt/~x/*?#(y)/kv", R"("/opt/~x/*?#(y)/kv")"},
      {"/opt/$HOME/kv", R"("/opt/\\$HOME/kv")"},
      {"/opt/a\"b/kv", R"("/opt/a\\"b/kv")"},
      {"/opt/back\\slash", R"("/opt/back\\\\slash")"},
      {"/opt/`x`", R"("/opt/\\`x\\`")"},
      {"/opt/100%", "/opt/100%%"},
      {"/opt/100% sure", R"("/opt/100%% sure")"},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(DesktopExecArgument(path), expected) << path.toStdString();
  }
  const QStringList paths = {"/a b/$c \"d\" `e` \\f %g %%/kv", "/line\nbreak\t/kv", QString::fromUtf8("/\xC3\xA9/kv"),
                             "/plain/100%/kv", "/carriage\rreturn/kv"};
  for (const QString& path : paths) {
    EXPECT_EQ(ReadExecArgument(DesktopExecArgument(path)), path) << path.toStdString();
  }
}

QByteArray DesktopEntry(const QByteArray& exec) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Kestova Viewer\n"
         "Exec=" + exec + " %u\n"
         "MimeType=x-scheme-handler/kestovaviewer;\n"
         "NoDisplay=true\n";
}

QString LinkIn(const QString& parent) { return parent + "/kestovaviewer/kestova-viewer"; }

void Write(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  file.write(bytes);
}

// A private folder at path, as the desktop makes the runtime folder.
void MakePrivateFolder(const QString& path) {
  ASSERT_TRUE(QDir().mkpath(path));
  ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0700), 0);
}

class URLProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override { CreateConfigurationFolder(); }
  QString DesktopFile() const { return m_xdg.Data + "/applications/kestovaviewer.desktop"; }
  QString MimeApps() const { return m_xdg.Config + "/mimeapps.list"; }
  QString LinkFile() const { return LinkIn(m_xdg.Runtime); }

  test::TTempXDG m_xdg;
};

TEST_F(URLProtocolTest, WritesTheDesktopEntryAndTheDefaultHandler) {
  const QString program = "/usr/bin/kestova-viewer";
  ASSERT_TRUE(RegisterURLProtocol(program));
  EXPECT_EQ(ReadFileBytes(DesktopFile()), DesktopEntry("/usr/bin/kestova-viewer"));
  EXPECT_EQ(ReadFileBytes(MimeApps()), "[Default Applications]\nx-scheme-handler/kestovaviewer=kestovaviewer.desktop\n");
  EXPECT_FALSE(QFileInfo(LinkFile()).isSymLink());

  // A second run changes nothing, not even the files' dates.
  ASSERT_TRUE(Backdate(DesktopFile()));
  ASSERT_TRUE(Backdate(MimeApps()));
  ASSERT_TRUE(RegisterURLProtocol(program));
  EXPECT_EQ(ModificationTime(DesktopFile()), 1000000000);
  EXPECT_EQ(ModificationTime(MimeApps()), 1000000000);

  // A path that needs quotes is started through a plain link to it, kept while it is right and
  // pointed anew when the program moves.
  const QString moved = "/opt/My Apps/$x \"q\"/kestova-viewer";
  ASSERT_TRUE(RegisterURLProtocol(moved));
  EXPECT_EQ(ReadFileBytes(DesktopFile()), DesktopEntry(LinkFile().toUtf8()));
  EXPECT_EQ(QFileInfo(LinkFile()).symLinkTarget(), moved);
  EXPECT_EQ(ModificationTime(MimeApps()), 1000000000);
  ASSERT_TRUE(Backdate(DesktopFile()));
  ASSERT_TRUE(RegisterURLProtocol(moved));
  EXPECT_EQ(ModificationTime(DesktopFile()), 1000000000);
  EXPECT_EQ(QFileInfo(LinkFile()).symLinkTarget(), moved);
  for (const QString misread : {"/opt/100%/kv", "/opt/kv[1]/kv", "/opt/carriage\rreturn/kv", "/opt/back\\slash/kv"}) {
    ASSERT_TRUE(RegisterURLProtocol(misread));
    EXPECT_EQ(QFileInfo(LinkFile()).symLinkTarget(), misread) << misread.toStdString();
    EXPECT_EQ(ReadFileBytes(DesktopFile()), DesktopEntry(LinkFile().toUtf8())) << misread.toStdString();
  }

  // Moved back to a plain path: named as it is, and the link goes.
  ASSERT_TRUE(RegisterURLProtocol(program));
  EXPECT_EQ(ReadFileBytes(DesktopFile()), DesktopEntry("/usr/bin/kestova-viewer"));
  EXPECT_FALSE(QFileInfo(LinkFile()).isSymLink());
  EXPECT_TRUE(QFileInfo(m_xdg.Runtime + "/kestovaviewer").isDir());
}

// Where the link to a program path that needs quotes goes: the first of the runtime folder and
// the data folder whose link path is plain and whose link folder only this user may reach, the
// program's path quoted when there is none. Every other place is left without our link.
TEST_F(URLProtocolTest, TheLinkLivesInThePlainPrivateFolderThatComesFirst) {
  const QString program = "/opt/My Apps/kestova-viewer";
  const QByteArray quoted = "\"/opt/My Apps/kestova-viewer\"";
  enum TPlace : uint8_t { pRuntime, pData, pQuoted };
  struct TCase {
    const char* Name;
    std::function<void(test::TTempXDG&)> Prepare;
    TPlace Expected;
  };
  std::vector<TCase> cases = {
      {"a private runtime folder, an old link in the data folder",
       [](test::TTempXDG& xdg) {
         ASSERT_TRUE(QDir().mkpath(xdg.Data + "/kestovaviewer"));
         ASSERT_TRUE(QFile::link("/old/place/kestova-viewer", LinkIn(xdg.Data)));
         ASSERT_TRUE(QDir().mkpath(xdg.Runtime + "/kestovaviewer"));
         ASSERT_TRUE(QFile::link("/old/place/kestova-viewer", LinkIn(xdg.Runtime)));
       },
       pRuntime},
      {"no XDG_RUNTIME_DIR", [](test::TTempXDG&) { qunsetenv("XDG_RUNTIME_DIR"); }, pData},
      {"a relative XDG_RUNTIME_DIR", [](test::TTempXDG&) { qputenv("XDG_RUNTIME_DIR", "runtime"); }, pData},
      {"a runtime folder that is missing",
       [](test::TTempXDG& xdg) { qputenv("XDG_RUNTIME_DIR", (xdg.Root() + "/gone").toUtf8()); }, pData},
      {"a runtime folder others may write",
       [](test::TTempXDG& xdg) { ASSERT_EQ(::chmod(QFile::encodeName(xdg.Runtime).constData(), 0777), 0); }, pData},
      {"a runtime folder whose path holds a blank",
       [](test::TTempXDG& xdg) {
         MakePrivateFolder(xdg.Root() + "/run time");
         qputenv("XDG_RUNTIME_DIR", (xdg.Root() + "/run time").toUtf8());
       },
       pData},
      {"a link folder that is a link to a private folder",
       [](test::TTempXDG& xdg) {
         MakePrivateFolder(xdg.Root() + "/elsewhere");
         ASSERT_TRUE(QFile::link(xdg.Root() + "/elsewhere", xdg.Runtime + "/kestovaviewer"));
       },
       pData},
      {"a file where the link folder belongs", [](test::TTempXDG& xdg) { Write(xdg.Runtime + "/kestovaviewer", "x"); },
       pData},
      {"a folder where the link belongs",
       [](test::TTempXDG& xdg) { ASSERT_TRUE(QDir().mkpath(LinkIn(xdg.Runtime))); }, pData},
      {"a file where the link belongs",
       [](test::TTempXDG& xdg) {
         ASSERT_TRUE(QDir().mkpath(xdg.Runtime + "/kestovaviewer"));
         Write(LinkIn(xdg.Runtime), "x");
       },
       pRuntime},
      {"our link folder left open to others, narrowed",
       [](test::TTempXDG& xdg) {
         ASSERT_TRUE(QDir().mkpath(xdg.Runtime + "/kestovaviewer"));
         ASSERT_EQ(::chmod(QFile::encodeName(xdg.Runtime + "/kestovaviewer").constData(), 0777), 0);
       },
       pRuntime},
      {"runtime and data folders whose paths need quotes",
       [](test::TTempXDG& xdg) {
         MakePrivateFolder(xdg.Root() + "/run time");
         qputenv("XDG_RUNTIME_DIR", (xdg.Root() + "/run time").toUtf8());
         qputenv("XDG_DATA_HOME", (xdg.Root() + "/it's-data").toUtf8());
       },
       pQuoted},
      {"a data folder whose path holds a blank", [](test::TTempXDG& xdg) {
         qputenv("XDG_DATA_HOME", (xdg.Root() + "/my data").toUtf8());
       },
       pRuntime},
  };
  if (::geteuid() == 0) {  // only root can give a folder to another user
    const auto giveAway = [](const QString& path) {
      ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0) << path.toStdString();
    };
    cases.push_back({"a link folder of another user",
                     [=](test::TTempXDG& xdg) {
                       MakePrivateFolder(xdg.Runtime + "/kestovaviewer");
                       giveAway(xdg.Runtime + "/kestovaviewer");
                     },
                     pData});
    cases.push_back({"a runtime folder of another user", [=](test::TTempXDG& xdg) { giveAway(xdg.Runtime); }, pData});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TTempXDG xdg;
    c.Prepare(xdg);
    if (HasFatalFailure()) return;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString data = qEnvironmentVariable("XDG_DATA_HOME");
    ASSERT_TRUE(RegisterURLProtocol(program));
    const QString expectedLink = c.Expected == pRuntime ? LinkIn(runtime) : c.Expected == pData ? LinkIn(data) : "";
    EXPECT_EQ(ReadFileBytes(data + "/applications/kestovaviewer.desktop"),
              DesktopEntry(c.Expected == pQuoted ? quoted : expectedLink.toUtf8()));
    for (const QString& parent : {xdg.Runtime, xdg.Root() + "/run time", data, xdg.Root() + "/elsewhere"}) {
      const QString link = LinkIn(parent);
      const QFileInfo info(link);
      if (link == expectedLink) {
        EXPECT_EQ(info.symLinkTarget(), program);
        struct stat folder {};
        ASSERT_EQ(::lstat(QFile::encodeName(parent + "/kestovaviewer").constData(), &folder), 0);
        EXPECT_TRUE(S_ISDIR(folder.st_mode));
        EXPECT_EQ(folder.st_mode & 07777, 0700u);
      } else {
        EXPECT_FALSE(info.isSymLink()) << link.toStdString();
      }
    }
  }
}
// A launcher starting the program while the link is pointed anew finds the old link or the
// new one, never none.
TEST_F(URLProtocolTest, ALaunchMeanwhileAlwaysFindsTheLink) {
  const QString programs[] = {"/opt/My Apps/one", "/opt/My Apps/two"};
  ASSERT_TRUE(RegisterURLProtocol(programs[0]));
  const QByteArray link = QFile::encodeName(LinkFile());
  std::atomic<bool> done{false};
  std::atomic<int> missing{0};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    char target[256];
    while (!done.load()) {
      if (::readlink(link.constData(), target, sizeof target) < 0 && errno == ENOENT) ++missing;
      ++reads;
    }
  });
  for (int i = 1; i <= 400; ++i) EXPECT_TRUE(RegisterURLProtocol(programs[i % 2]));
  done = true;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(missing.load(), 0);
  EXPECT_EQ(QFileInfo(LinkFile()).symLinkTarget(), programs[0]);
}

// What a person meets: the browser's redirect hands the sign-in URL to the desktop, whose
// launcher starts the registered program with it. A stand-in program records its arguments.
TEST_F(URLProtocolTest, LaunchersHandTheSignInURLAsOneArgument) {
  for (const char* tool : {"xdg-open", "gio", "desktop-file-validate"}) {
    ASSERT_FALSE(QStandardPaths::findExecutable(tool).isEmpty()) << tool << " is missing (scripts/setup)";
  }
  const QString url = "kestovaviewer://signin/?authResponse=abc";
  const struct {
    const char* Name;
    const char* ProgramFolder;
    const char* DataFolder;
    bool Runtime;  // a private XDG_RUNTIME_DIR
    // Debian 12's xdg-open without a desktop environment splits its list of data folders at
    // blanks, so it finds no entry in a data folder whose path holds one, whatever the entry
    // says (README, "Where its files live"). Should it ever find one, that line goes.
    bool XDGOpenFindsTheEntry;
  } setups[] = {
      {"plain paths", "bin", "data", true, true},
      {"a program path with a blank", "My Apps", "data", true, true},
      {"a program path with a blank, no runtime folder", "My Apps", "data", false, true},
      {"program and data paths with a quote", "it's-apps", "it's-data", true, true},
      {"program and data paths with a blank", "bin dir", "my data", true, false},
  };
  const struct {
    const char* Name;
    QStringList Command;
  } launchers[] = {{"xdg-open", {"xdg-open", url}}, {"gio open", {"gio", "open", url}}};
  for (const auto& setup : setups) {
    SCOPED_TRACE(setup.Name);
    test::TTempXDG xdg;
    const QString data = xdg.Root() + "/" + setup.DataFolder;
    qputenv("XDG_DATA_HOME", data.toUtf8());
    if (!setup.Runtime) qunsetenv("XDG_RUNTIME_DIR");
    // The record's own path is plain: the root is a temporary folder of a plain name.
    const QString record = xdg.Root() + "/arguments";
    const QString folder = xdg.Root() + "/" + setup.ProgramFolder;
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + "/kestova-viewer";
    Write(path, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + record.toUtf8() + ".part' && mv '" +
                    record.toUtf8() + ".part' '" + record.toUtf8() + "'\n");
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    ASSERT_TRUE(RegisterURLProtocol(path));
    const QString desktopFile = data + "/applications/kestovaviewer.desktop";

    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start("desktop-file-validate", {desktopFile});
    ASSERT_TRUE(validate.waitForFinished(60000));
    EXPECT_EQ(validate.exitCode(), 0);
    EXPECT_EQ(validate.readAll(), "") << ReadFileBytes(desktopFile).toStdString();

    for (const auto& launcher : launchers) {
      SCOPED_TRACE(launcher.Name);
      const bool finds = setup.XDGOpenFindsTheEntry || launcher.Command[0] != "xdg-open";
      QFile::remove(record);
      QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
      // xdg-open's generic mode: no desktop environment to be found, a display named (it asks
      // for one before it looks at scheme handlers, and opens no window itself), and no
      // browser to fall back on.
      for (const char* name : {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                               "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID", "WAYLAND_DISPLAY"}) {
        environment.remove(name);
      }
      environment.insert("DISPLAY", ":97");
      environment.insert("BROWSER", "false");
      QProcess open;
      open.setProcessEnvironment(environment);
      open.setProcessChannelMode(QProcess::ForwardedChannels);
      open.start(launcher.Command[0], launcher.Command.mid(1));
      ASSERT_TRUE(open.waitForFinished(60000));
      EXPECT_EQ(open.exitStatus(), QProcess::NormalExit);
      if (!finds) {
        EXPECT_EQ(open.exitCode(), 3) << "xdg-open's \"no method available\"";
        EXPECT_FALSE(QFileInfo::exists(record));
        continue;
      }
      EXPECT_EQ(open.exitCode(), 0) << ReadFileBytes(desktopFile).toStdString();
      // gio starts the program and returns without waiting for it.
      if (open.exitCode() == 0) {
        EXPECT_TRUE(test::WaitUntil([&] { return QFileInfo::exists(record); }, 30000));
      }
      EXPECT_EQ(ReadFileBytes(record), "1\n" + url.toUtf8() + "\n");
    }
  }
}

TEST_F(URLProtocolTest, EditsMimeappsListInPlace) {
  const QByteArray handler = "x-scheme-handler/kestovaviewer=kestovaviewer.desktop";
  const std::pair<QByteArray, QByteArray> cases[] = {
      // An old handler of ours is replaced; every other line stays as it was.
      {"[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\ntext/html=firefox.desktop\n"
       "x-scheme-handler/kestovaviewer = old.desktop\n\n[Removed Associations]\nimage/png=foo.desktop;\n",
       "[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\ntext/html=firefox.desktop\n" +
           handler + "\n\n[Removed Associations]\nimage/png=foo.desktop;\n"},
      // The group without our key: the line joins the end of the group.
      {"[Default Applications]\ntext/html=firefox.desktop\n\n[Other]\na=b\n",
       "[Default Applications]\ntext/html=firefox.desktop\n" + handler + "\n\n[Other]\na=b\n"},
      // No such group, and no newline at the end.
      {"[Added Associations]\nx=y", "[Added Associations]\nx=y\n\n[Default Applications]\n" + handler + "\n"},
      // Another scheme that merely starts like ours is left alone.
      {"[Default Applications]\nx-scheme-handler/kestovaviewerx=a.desktop\n",
       "[Default Applications]\nx-scheme-handler/kestovaviewerx=a.desktop\n" + handler + "\n"},
  };
  for (const auto& [before, after] : cases) {
    Write(MimeApps(), before);
    ASSERT_TRUE(RegisterURLProtocol("/usr/bin/kestova-viewer"));
    EXPECT_EQ(ReadFileBytes(MimeApps()), after) << before.toStdString();
  }
}

// A FIFO where the list or our entry belongs is neither read (which would wait for a writer)
// nor replaced.
TEST_F(URLProtocolTest, AFIFOInPlaceOfAFileGivesFalseWithoutWaiting) {
  for (const QString& path : {MimeApps(), DesktopFile()}) {
    QDir().mkpath(QFileInfo(path).path());
    QFile::remove(MimeApps());
    QFile::remove(DesktopFile());
    const std::string fifo = QFile::encodeName(path).toStdString();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(test::WithinDeadline(fifo, [] { return RegisterURLProtocol("/usr/bin/kestova-viewer"); }))
        << fifo;
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << fifo;
  }
}

TEST_F(URLProtocolTest, AFolderThatCannotBeWrittenGivesFalse) {
  const QString file = m_xdg.Root() + "/plain-file";
  Write(file, "x");
  qputenv("XDG_DATA_HOME", (file + "/data").toUtf8());
  EXPECT_FALSE(RegisterURLProtocol("/usr/bin/kestova-viewer"));
  qputenv("XDG_DATA_HOME", m_xdg.Data.toUtf8());
  qputenv("XDG_CONFIG_HOME", (file + "/config").toUtf8());
  EXPECT_FALSE(RegisterURLProtocol("/usr/bin/kestova-viewer"));
  qputenv("XDG_CONFIG_HOME", m_xdg.Config.toUtf8());
  QDir().mkpath(MimeApps());  // a folder where the list belongs
  EXPECT_FALSE(RegisterURLProtocol("/usr/bin/kestova-viewer"));
  EXPECT_FALSE(RegisterURLProtocol(QString()));
}

}  // namespace
}  // namespace kv
