#include "app/url_protocol.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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

class URLProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override { CreateConfigurationFolder(); }
  QString DesktopFile() const { return m_xdg.Data + "/applications/kestovaviewer.desktop"; }
  QString MimeApps() const { return m_xdg.Config + "/mimeapps.list"; }
  QString LinkFile() const { return m_xdg.Data + "/kestovaviewer/kestova-viewer"; }
  static void Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
  }

  test::TTempXDG m_xdg;
};

TEST_F(URLProtocolTest, WritesTheDesktopEntryAndTheDefaultHandler) {
  const auto entry = [](const QByteArray& exec) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Kestova Viewer\n"
           "Exec=" + exec + " %u\n"
           "MimeType=x-scheme-handler/kestovaviewer;\n"
           "NoDisplay=true\n";
  };
  const QString program = "/usr/bin/kestova-viewer";
  ASSERT_TRUE(RegisterURLProtocol(program));
  EXPECT_EQ(ReadFileBytes(DesktopFile()), entry("/usr/bin/kestova-viewer"));
  EXPECT_EQ(ReadFileBytes(MimeApps()), "[Default Applications]\nx-scheme-handler/kestovaviewer=kestovaviewer.desktop\n");
  EXPECT_FALSE(QFileInfo(LinkFile()).isSymLink());

  // A second run changes nothing, not even the files' dates.
  ASSERT_TRUE(Backdate(DesktopFile()));
  ASSERT_TRUE(Backdate(MimeApps()));
  ASSERT_TRUE(RegisterURLProtocol(program));
  EXPECT_EQ(ModificationTime(DesktopFile()), 1000000000);
  EXPECT_EQ(ModificationTime(MimeApps()), 1000000000);

  // A path that needs quotes is started through a plain link to it, kept while it is right.
  const QString moved = "/opt/My Apps/$x \"q\"/kestova-viewer";
  ASSERT_TRUE(RegisterURLProtocol(moved));
  EXPECT_EQ(ReadFileBytes(DesktopFile()), entry(LinkFile().toUtf8()));
  EXPECT_EQ(QFileInfo(LinkFile()).symLinkTarget(), moved);
  EXPECT_EQ(ModificationTime(MimeApps()), 1000000000);
  ASSERT_TRUE(Backdate(DesktopFile()));
  ASSERT_TRUE(RegisterURLProtocol(moved));
  EXPECT_EQ(ModificationTime(DesktopFile()), 1000000000);
  EXPECT_EQ(QFileInfo(LinkFile()).symLinkTarget(), moved);
  ASSERT_TRUE(RegisterURLProtocol("/opt/100%/kv"));
  EXPECT_EQ(QFileInfo(LinkFile()).symLinkTarget(), "/opt/100%/kv");

  // Moved back to a plain path: named as it is, and the link goes.
  ASSERT_TRUE(RegisterURLProtocol(program));
  EXPECT_EQ(ReadFileBytes(DesktopFile()), entry("/usr/bin/kestova-viewer"));
  EXPECT_FALSE(QFileInfo(LinkFile()).isSymLink());

  // When the data folder's own path needs quotes, so does the entry, and no link is made.
  const QString data = m_xdg.Root() + "/my data";
  qputenv("XDG_DATA_HOME", data.toUtf8());
  ASSERT_TRUE(RegisterURLProtocol(moved));
  EXPECT_EQ(ReadFileBytes(data + "/applications/kestovaviewer.desktop"),
            entry("\"/opt/My Apps/\\\\$x \\\\\"q\\\\\"/kestova-viewer\""));
  EXPECT_FALSE(QFileInfo::exists(data + "/kestovaviewer"));
  qputenv("XDG_DATA_HOME", m_xdg.Data.toUtf8());
}

// What a person meets: the browser's redirect hands the sign-in URL to the desktop, whose
// launcher starts the registered program with it. A stand-in program records its arguments.
TEST_F(URLProtocolTest, LaunchersHandTheSignInURLAsOneArgument) {
  for (const char* tool : {"xdg-open", "gio", "desktop-file-validate"}) {
    ASSERT_FALSE(QStandardPaths::findExecutable(tool).isEmpty()) << tool << " is missing (scripts/setup)";
  }
  const QString url = "kestovaviewer://signin/?authResponse=abc";
  const QString record = m_xdg.Root() + "/arguments";
  const struct {
    const char* Name;
    QString Folder;
  } programs[] = {{"plain path", m_xdg.Root() + "/bin"}, {"path with a blank", m_xdg.Root() + "/My Apps"}};
  const struct {
    const char* Name;
    QStringList Command;
  } launchers[] = {{"xdg-open", {"xdg-open", url}}, {"gio open", {"gio", "open", url}}};
  for (const auto& program : programs) {
    SCOPED_TRACE(program.Name);
    ASSERT_TRUE(QDir().mkpath(program.Folder));
    const QString path = program.Folder + "/recorder";
    Write(path, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + record.toUtf8() + ".part' && mv '" +
                    record.toUtf8() + ".part' '" + record.toUtf8() + "'\n");
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    ASSERT_TRUE(RegisterURLProtocol(path));

    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start("desktop-file-validate", {DesktopFile()});
    ASSERT_TRUE(validate.waitForFinished(60000));
    EXPECT_EQ(validate.exitCode(), 0);
    EXPECT_EQ(validate.readAll(), "") << ReadFileBytes(DesktopFile()).toStdString();

    for (const auto& launcher : launchers) {
      SCOPED_TRACE(launcher.Name);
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
      EXPECT_EQ(open.exitCode(), 0);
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
