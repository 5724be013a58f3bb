#include "app/url_protocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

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

// A path that the launchers keeping the quoting rules and xdg-open without a desktop environment
// read alike when it stands unquoted first on the Exec line. xdg-open takes that first word as
// the shell's read gives it (backslashes dropped, so a control character, which the entry holds
// as a string escape, is lost), expands it unquoted (so '[' may glob as '*' and '?' do), and
// replaces field codes only after it (so a doubled '%' stays doubled).
bool IsPlainExecPath(const QString& path) {
  for (const QChar c : path) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7F || c == QLatin1Char('%') || c == QLatin1Char('[')) return false;
  }
  return !NeedsExecQuotes(path);
}

constexpr char LinkFolderName[] = "kestovaviewer";
constexpr char LinkName[] = "kestova-viewer";

// The folders the link may live in, best first: the runtime folder, whose path the desktop keeps
// short and plain, then our data folder. The runtime folder is emptied at each log-out; the link
// is written again at every start, so it follows the program when it moves either way.
QStringList LinkParents() {
  QStringList parents;
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (QDir::isAbsolutePath(runtime)) parents.append(QDir::cleanPath(runtime));
  const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (!data.isEmpty() && !parents.contains(QDir::cleanPath(data))) parents.append(QDir::cleanPath(data));
  return parents;
}

QString LinkFolder(const QString& parent) { return parent + QLatin1Char('/') + QLatin1String(LinkFolderName); }

// Our link folder inside parent, opened when it is a real folder of this user that nobody else
// may enter, inside a parent of this user that nobody else may write (so nobody can put another
// folder or link in its place); invalid otherwise. create makes it, mode 0700, when missing; one
// of ours left with a wider mode is narrowed.
TFileDescriptor OpenLinkFolder(const QString& parent, bool create) {
  const QByteArray parentPath = QFile::encodeName(parent);
  const TFileDescriptor parentFd(::open(parentPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat info {};
  if (!parentFd.Valid() || ::fstat(parentFd.Get(), &info) != 0 || info.st_uid != ::geteuid() ||
      (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return TFileDescriptor();
  }
  TPrivateFolder folder;
  if (OpenPrivateFolder(QFile::encodeName(LinkFolder(parent)).toStdString(), folder,
                        create ? pfoCreateAndNarrow : pfoNarrow)
          .Failed()) {
    return TFileDescriptor();
  }
  return std::move(folder.Fd);
}

bool IsLinkTo(int folder, const QByteArray& target) {
  char buffer[PATH_MAX + 1];
  const ssize_t size = ::readlinkat(folder, LinkName, buffer, sizeof buffer);
  return size < static_cast<ssize_t>(sizeof buffer) && size == target.size() &&
         std::memcmp(buffer, target.constData(), static_cast<size_t>(size)) == 0;
}

// Points the link in folder at target: a new link beside it renamed over it, so a launcher
// starting the program meanwhile finds the old link or the new one, never none.
bool WriteLink(int folder, const QByteArray& target) {
  if (IsLinkTo(folder, target)) return true;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const QByteArray temporary = '.' + QByteArray(LinkName) + '.' + QByteArray::number(::getpid()) + '.' +
                                 QByteArray::number(attempt);
    if (::symlinkat(target.constData(), folder, temporary.constData()) != 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    if (::renameat(folder, temporary.constData(), folder, LinkName) == 0) return true;
    ::unlinkat(folder, temporary.constData(), 0);
    return false;
  }
  return false;
}

// Removes our link from parent's link folder, if there is one there; anything else stays.
void RemoveLink(const QString& parent) {
  const TFileDescriptor folder = OpenLinkFolder(parent, false);
  struct stat info {};
  if (folder.Valid() && ::fstatat(folder.Get(), LinkName, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
    ::unlinkat(folder.Get(), LinkName, 0);
  }
}

// xdg-open without a desktop environment takes the Exec line's first word, up to the first blank
// and quotes included, for the program's path. A path it would misread is therefore started
// through a link of a plain path in the first private folder that has one; without any, the path
// is given quoted, which the launchers that keep the rules take. Links no longer needed go.
QString LaunchPath(const QString& programPath) {
  const QStringList parents = LinkParents();
  QString launch = programPath;
  qsizetype used = -1;
  if (!IsPlainExecPath(programPath)) {
    const QByteArray target = QFile::encodeName(QFileInfo(programPath).absoluteFilePath());
    for (qsizetype i = 0; i < parents.size() && used < 0; ++i) {
      const QString link = LinkFolder(parents[i]) + QLatin1Char('/') + QLatin1String(LinkName);
      if (!IsPlainExecPath(link)) continue;
      const TFileDescriptor folder = OpenLinkFolder(parents[i], true);
      if (folder.Valid() && WriteLink(folder.Get(), target)) {
        launch = link;
        used = i;
      }
    }
  }
  for (qsizetype i = 0; i < parents.size(); ++i) {
    if (i != used) RemoveLink(parents[i]);
  }
  return launch;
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
