#include "app/fonts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>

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
  if (!QFileInfo::exists(target)) {
    QString resourceName = fileName;
    const qsizetype dot = resourceName.lastIndexOf(QLatin1Char('.'));
    if (dot > 0) resourceName.truncate(dot);
    QFile resource(resourceFolder + QLatin1Char('/') + resourceName);
    if (!resource.open(QIODevice::ReadOnly)) {
      throw TKException("Resource not found: " + resourceName.toStdString());
    }
    const QByteArray bytes = resource.readAll();
    QDir().mkpath(FontFolder());
    if (!SaveFileAtomically(QFile::encodeName(target).toStdString(), bytes.toStdString())) {
      throw TKException("Cannot save the font file " + target.toStdString());
    }
  }
  return QFontDatabase::addApplicationFont(target) != -1;
}

}  // namespace kv
