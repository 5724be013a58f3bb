#include "app/fonts.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>

#include <cerrno>
#include <string>

#include "app/configuration_folder.h"
#include "platform/files.h"
#include "viewer/engine_types.h"

namespace kv {

QString FontFolder() { return QString::fromStdString(ConfigurationFolder()) + QStringLiteral("Res/Fonts/"); }

bool InstallFontFromResource(const QString& fileName, const QString& resourceFolder) {
  if (fileName.isEmpty() || fileName.contains(QLatin1Char('/')) || fileName == QLatin1String(".") ||
      fileName == QLatin1String("..")) {
    return false;
  }
  const QString target = FontFolder() + fileName;
  const std::string targetName = QFile::encodeName(target).toStdString();
  // Qt is handed the bytes, never the path: it would open a FIFO there and wait for ever.
  std::string extracted;
  const TFileError read = ReadWholeFile(targetName, MaxFontFileSize, extracted);
  QByteArray bytes;
  if (!read.Failed()) {
    bytes = QByteArray(extracted.data(), static_cast<qsizetype>(extracted.size()));
  } else if ((read.Step == fsOpen && read.Number == ENOENT) || read.Step == fsNotRegular || read.Step == fsTooLarge) {
    // Missing, or something no font file is (a FIFO, a device, a file of gigabytes): the
    // resource takes its place. A folder there cannot be replaced, and the save says so.
    QString resourceName = fileName;
    const qsizetype dot = resourceName.lastIndexOf(QLatin1Char('.'));
    if (dot > 0) resourceName.truncate(dot);
    QFile resource(resourceFolder + QLatin1Char('/') + resourceName);
    if (!resource.open(QIODevice::ReadOnly)) {
      throw TKException("Resource not found: " + resourceName.toStdString());
    }
    bytes = resource.readAll();
    QDir().mkpath(FontFolder());
    if (!SaveFileAtomically(targetName, std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())))) {
      throw TKException("Cannot save the font file " + target.toStdString());
    }
  } else {
    return false;  // there, but not ours to read
  }
  return QFontDatabase::addApplicationFontFromData(bytes) != -1;
}

}  // namespace kv
