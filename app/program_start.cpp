/*
 * Sets the sharing endpoints from one host name, finds and creates the per-user configuration
 * folder, writes whole files atomically, and builds the queued main-thread call and the document
 * monitor that the main window uses.
 */
#include "app/program_start.h"

#include <QDir>
#include <QMetaObject>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtDebug>

#include <exception>

#include "sharing/vl_settings.h"

namespace kv {

std::string ViewerHostName = "viewer.kestova.example";

void SetSharingEndpoints(const std::string& host) {
  AppDomain = host;
  AppURL = "https://" + host;
  AppRedirectURL = AppURL + "/redirect";
  AppManifestURL = AppURL + "/manifest.json";
}

std::string ConfigurationFolder() {
  const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  // Data folder, vendor and application name, each followed by '/', so callers append a file name
  // directly.
  return (data + QLatin1Char('/') + QString::fromStdString(GetVendorName()) + QLatin1Char('/') +
          QString::fromStdString(GetApplicationName()) + QLatin1Char('/'))
      .toStdString();
}

void CreateConfigurationFolder() { QDir().mkpath(QString::fromStdString(ConfigurationFolder())); }

bool SaveFileAtomically(const QString& path, const QByteArray& bytes) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  // QSaveFile's commit misses a short write in its final flush (a full disk, a size limit) and
  // would rename the truncated file into place, so every byte is flushed and checked first.
  if (file.write(bytes) != bytes.size() || !file.flush()) {
    // Dropping the temporary file leaves the file at path exactly as it was.
    file.cancelWriting();
    return false;
  }
  return file.commit();
}

TMainThreadPost MakeMainThreadPost(QObject* context) {
  // Each call is queued on context's thread and runs later, not inside this function; an exception
  // is caught and logged so it never propagates out of the event loop.
  return [context](std::function<void()> call) {
    QMetaObject::invokeMethod(
        context,
        [call = std::move(call)] {
          try {
            call();
          } catch (const std::exception& error) {
            qWarning("%s", error.what());
          } catch (...) {
            qWarning("unknown failure in a queued call");
          }
        },
        Qt::QueuedConnection);
  };
}

std::unique_ptr<TDirectoryMonitor> CreateDocumentMonitor(QObject* context) {
  auto monitor = std::make_unique<TDirectoryMonitor>(MakeMainThreadPost(context));
  monitor->WatchSubTree = false;
  // Or-ing the bit keeps the monitor's default events and adds last-write events.
  monitor->Events |= DirectoryMonitorEventBit(dmeLastWrite);
  return monitor;
}

}  // namespace kv
