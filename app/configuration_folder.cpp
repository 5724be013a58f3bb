/*
 * Names the application for Qt and derives the per-user configuration folder from the vendor and
 * application names below the generic writable data location.
 */
#include "app/configuration_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QString>

#include "sharing/sharing_settings.h"

namespace kv {

void NameApplication() {
  QCoreApplication::setOrganizationName(QString::fromStdString(GetVendorName()));
  QCoreApplication::setApplicationName(QString::fromStdString(GetApplicationName()));
}

std::string ConfigurationFolder() {
  const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  // The trailing '/' lets callers append a file name directly; toStdString yields UTF-8.
  return (data + QLatin1Char('/') + QString::fromStdString(GetVendorName()) + QLatin1Char('/') +
          QString::fromStdString(GetApplicationName()) + QLatin1Char('/'))
      .toStdString();
}

void CreateConfigurationFolder() { QDir().mkpath(QString::fromStdString(ConfigurationFolder())); }

}  // namespace kv
