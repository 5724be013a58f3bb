#include "app/url_protocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace kv {

namespace {

const QByteArray SchemeKey = QByteArrayLiteral("x-scheme-handler/kestovaviewer");
const QByteArray DefaultGroup = QByteArrayLiteral("[Default Applications]");
// The characters an Exec argument may hold only inside quotes.
constexpr char ExecReservedCharacters[] = " \t\n\"'\\><~|&;$*?#()`";

// The largest mimeapps.list read; one that size is no list of handlers any more.
constexpr int64_t MaxListSize = 16 << 20;

bool IsMissing(const TFileError& error) { return error.Step == fsOpen && error.Number == ENOENT; }

// Writes bytes to path unless it already holds exactly them; the old file stays whole on failure.
// Anything but a regular file in its place (a folder, a FIFO that would block) is false.
bool WriteIfChanged(const QString& path, const QByteArray& bytes) {
  const std::string name = QFile::encodeName(path).toStdString();
  std::string existing;
  // A file longer than bytes differs from them anyway.
  const TFileError error = ReadWholeFile(name, bytes.size(), existing);
  if (!error.Failed() && existing == std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())))
    return true;
  if (error.Failed() && !IsMissing(error) && error.Step != fsTooLarge) return false;
  return SaveFileAtomically(name, bytes.toStdString());
}

// Reads the list at path into list, which stays empty when there is none.
bool ReadList(const QString& path, QByteArray& list) {
  std::string text;
  const TFileError error = ReadWholeFile(QFile::encodeName(path).toStdString(), MaxListSize, text);
  if (error.Failed()) return IsMissing(error);
  list = QByteArray(text.data(), static_cast<qsizetype>(text.size()));
  return true;
}

bool NeedsExecQuotes(const QString& programPath) {
  for (const QChar c : programPath) {
    if (c.unicode() < 0x80 && std::strchr(ExecReservedCharacters, char(c.unicode())) != nullptr) return true;
  }
  return false;
}

QString URLProtocolLinkPath() {
  const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  return data.isEmpty() ? QString() : data + QStringLiteral("/kestovaviewer/kestova-viewer");
}

// Some launchers (xdg-open without a desktop environment) take the Exec line's first word, up to
// the first blank and quotes included, for the program's path, and the following words as they
// stand. A path that needs quotes or holds a '%' is therefore started through a link of a plain
// name in our data folder, when that folder's path is plain itself; otherwise the path is given
// quoted, which the launchers that keep the rules take. A link no longer needed is removed.
QString LaunchPath(const QString& programPath) {
  const QString link = URLProtocolLinkPath();
  const QFileInfo linkInfo(link);
  const auto plain = [](const QString& path) { return !NeedsExecQuotes(path) && !path.contains(QLatin1Char('%')); };
  if (plain(programPath)) {
    if (!link.isEmpty() && linkInfo.isSymLink()) QFile::remove(link);
    return programPath;
  }
  if (link.isEmpty() || !plain(link)) return programPath;
  const QString target = QFileInfo(programPath).absoluteFilePath();
  if (linkInfo.isSymLink() && linkInfo.symLinkTarget() == target) return link;
  if (!QDir().mkpath(linkInfo.absolutePath())) return programPath;
  if (linkInfo.exists() || linkInfo.isSymLink()) QFile::remove(link);
  return QFile::link(target, link) ? link : programPath;
}

QByteArray DesktopEntry(const QString& programPath) {
  return QByteArrayLiteral("[Desktop Entry]\n"
                           "Type=Application\n"
                           "Name=Kestova Viewer\n"
                           "Exec=") +
         DesktopExecArgument(LaunchPath(programPath)).toUtf8() +
         QByteArrayLiteral(" %u\n"
                           "MimeType=x-scheme-handler/kestovaviewer;\n"
                           "NoDisplay=true\n");
}

// The mimeapps.list text with our default handler line, every other line as it was.
QByteArray WithDefaultHandler(const QByteArray& text) {
  const QByteArray handler = SchemeKey + '=' + URLProtocolDesktopFile;
  QList<QByteArray> lines = text.split('\n');
  const bool endedWithNewline = text.isEmpty() || text.endsWith('\n');
  if (endedWithNewline) lines.removeLast();
  qsizetype groupStart = -1;  // the line after our group's header
  qsizetype groupEnd = -1;    // after its last non-blank line
  bool found = false;
  bool inGroup = false;
  bool inFirstGroup = false;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QByteArray trimmed = lines[i].trimmed();
    if (trimmed.startsWith('[')) {
      inGroup = trimmed == DefaultGroup;
      inFirstGroup = inGroup && groupStart < 0;
      if (inFirstGroup) groupStart = groupEnd = i + 1;
      continue;
    }
    if (!inGroup) continue;
    if (inFirstGroup && !trimmed.isEmpty()) groupEnd = i + 1;
    const qsizetype equals = trimmed.indexOf('=');
    if (equals > 0 && trimmed.left(equals).trimmed() == SchemeKey) {
      lines[i] = handler;
      found = true;
    }
  }
  if (!found) {
    if (groupStart >= 0) {
      lines.insert(groupEnd, handler);
    } else {
      if (!lines.isEmpty() && !lines.back().trimmed().isEmpty()) lines.append(QByteArray());
      lines.append(DefaultGroup);
      lines.append(handler);
    }
  }
  QByteArray result = lines.join('\n');
  if (endedWithNewline || !found) result += '\n';
  return result;
}

}  // namespace

QString DesktopExecArgument(const QString& programPath) {
  // A literal '%' is doubled so it is no field code.
  QString argument;
  const bool quoted = NeedsExecQuotes(programPath);
  if (quoted) argument += QLatin1Char('"');
  for (const QChar c : programPath) {
    // Inside double quotes, '"', '`', '$' and '\' take a backslash.
    if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\')) {
      argument += QLatin1Char('\\');
    }
    argument += c;
    if (c == QLatin1Char('%')) argument += QLatin1Char('%');
  }
  if (quoted) argument += QLatin1Char('"');
  // Reading a string value undoes backslash escapes first, so the argument is escaped once
  // more as a string.
  QString value;
  for (const QChar c : argument) {
    switch (c.unicode()) {
      case '\\': value += QStringLiteral("\\\\"); break;
      case '\n': value += QStringLiteral("\\n"); break;
      case '\t': value += QStringLiteral("\\t"); break;
      case '\r': value += QStringLiteral("\\r"); break;
      default: value += c;
    }
  }
  return value;
}

bool RegisterURLProtocol(const QString& programPath) {
  try {
    if (programPath.isEmpty()) return false;
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (data.isEmpty() || config.isEmpty()) return false;
    const QString applications = data + QStringLiteral("/applications");
    if (!QDir().mkpath(applications) || !QDir().mkpath(config)) return false;
    if (!WriteIfChanged(applications + QLatin1Char('/') + QLatin1String(URLProtocolDesktopFile),
                        DesktopEntry(programPath))) {
      return false;
    }
    const QString listPath = config + QStringLiteral("/mimeapps.list");
    QByteArray list;
    if (!ReadList(listPath, list)) return false;
    return WriteIfChanged(listPath, WithDefaultHandler(list));
  } catch (const std::exception&) {
    return false;
  }
}

bool RegisterURLProtocol() { return RegisterURLProtocol(QCoreApplication::applicationFilePath()); }

}  // namespace kv
