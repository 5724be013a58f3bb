#include "app/url_protocol.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <QFile>
#include <QFileInfo>

#include "app/program_start.h"
#include "tests/app/app_test_support.h"
#include "viewer/kestova_types.h"

namespace kv {
namespace {

// How a desktop reads one quoted Exec argument back: string escapes first, then the quoting
// rule, then the doubled '%'.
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
  if (unescaped.size() < 2 || !unescaped.startsWith('"') || !unescaped.endsWith('"')) return "<not quoted>";
  QString argument;
  for (qsizetype i = 1; i + 1 < unescaped.size(); ++i) {
    const QChar c = unescaped[i];
    if (c == '\\') {
      argument += unescaped[++i];
      continue;
    }
    if (c == '"') return "<stray quote>";
    if (c == '%') {
      if (unescaped[i + 1] != '%') return "<field code>";
      ++i;
    }
    argument += c;
  }
  return argument;
}

TEST(DesktopExecArgument, QuotesAndEscapesByTheDesktopEntryRules) {
  const std::pair<QString, QString> cases[] = {
      {"/usr/bin/kestova-viewer", R"("/usr/bin/kestova-viewer")"},
      {"/opt/My Apps/kv", R"("/opt/My Apps/kv")"},
      {"/opt/$HOME/kv", R"("/opt/\\$HOME/kv")"},
      {"/opt/a\"b/kv", R"("/opt/a\\"b/kv")"},
      {"/opt/back\\slash", R"("/opt/back\\\\slash")"},
      {"/opt/`x`", R"("/opt/\\`x\\`")"},
      {"/opt/100%", R"("/opt/100%%")"},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(DesktopExecArgument(path), expected) << path.toStdString();
  }
  const QStringList paths = {"/a b/$c \"d\" `e` \\f %g %%/kv", "/line\nbreak\t/kv", QString::fromUtf8("/\xC3\xA9/kv")};
  for (const QString& path : paths) {
    EXPECT_EQ(ReadExecArgument(DesktopExecArgument(path)), path) << path.toStdString();
  }
}

class URLProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override { CreateConfigurationFolder(); }
  QString DesktopFile() const { return m_xdg.Data + "/applications/kestovaviewer.desktop"; }
  QString MimeApps() const { return m_xdg.Config + "/mimeapps.list"; }
  static QByteArray Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
  }
  static void Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
  }
  static void Backdate(const QString& path) {
    utimbuf times{1000000000, 1000000000};
    ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
  }
  static time_t ModificationTime(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mtime : 0;
  }

  test::TTempXDG m_xdg;
};

TEST_F(URLProtocolTest, WritesTheDesktopEntryAndTheDefaultHandler) {
  const QString program = "/opt/My Apps/$x \"q\"/kestova-viewer";
  ASSERT_TRUE(RegisterURLProtocol(program));
  EXPECT_EQ(Read(DesktopFile()),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Kestova Viewer\n"
            "Exec=\"/opt/My Apps/\\\\$x \\\\\"q\\\\\"/kestova-viewer\" %u\n"
            "MimeType=x-scheme-handler/kestovaviewer;\n"
            "NoDisplay=true\n");
  EXPECT_EQ(Read(MimeApps()), "[Default Applications]\nx-scheme-handler/kestovaviewer=kestovaviewer.desktop\n");

  // A second run changes nothing, not even the files' dates.
  Backdate(DesktopFile());
  Backdate(MimeApps());
  ASSERT_TRUE(RegisterURLProtocol(program));
  EXPECT_EQ(ModificationTime(DesktopFile()), 1000000000);
  EXPECT_EQ(ModificationTime(MimeApps()), 1000000000);

  // A moved program is registered again under its new path.
  ASSERT_TRUE(RegisterURLProtocol("/usr/bin/kestova-viewer"));
  EXPECT_TRUE(Read(DesktopFile()).contains("Exec=\"/usr/bin/kestova-viewer\" %u\n"));
  EXPECT_EQ(ModificationTime(MimeApps()), 1000000000);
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
    EXPECT_EQ(Read(MimeApps()), after) << before.toStdString();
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

TEST_F(URLProtocolTest, FontsAreExtractedOnceAndRegisteredEveryTime) {
  const QString target = FontFolder() + "DejaVuSansMono-Oblique.ttf";
  EXPECT_TRUE(FontFolder().endsWith("/Kestova/Viewer/Res/Fonts/"));
  ASSERT_TRUE(InstallFontFromResource("DejaVuSansMono-Oblique.ttf", ":/test_fonts"));
  EXPECT_EQ(Read(target), Read(":/test_fonts/DejaVuSansMono-Oblique"));

  Backdate(target);
  EXPECT_TRUE(InstallFontFromResource("DejaVuSansMono-Oblique.ttf", ":/test_fonts"));
  EXPECT_EQ(ModificationTime(target), 1000000000);  // present: not extracted again

  // A name without an extension looks up the resource of the same name.
  EXPECT_TRUE(InstallFontFromResource("DejaVuSansMono-Oblique", ":/test_fonts"));
  EXPECT_TRUE(QFileInfo::exists(FontFolder() + "DejaVuSansMono-Oblique"));

  EXPECT_THROW(InstallFontFromResource("Missing.ttf", ":/test_fonts"), TKException);
  EXPECT_FALSE(QFileInfo::exists(FontFolder() + "Missing.ttf"));
  EXPECT_FALSE(InstallFontFromResource("NotAFont.ttf", ":/test_fonts"));  // Qt refuses it
  EXPECT_FALSE(InstallFontFromResource("../escape.ttf", ":/test_fonts"));
}

}  // namespace
}  // namespace kv
