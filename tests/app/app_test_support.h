#pragma once
// What the shell's tests share: one QApplication for the test program, temporary XDG folders,
// waiting on the event loop and a file's bytes and modification time.

#include <sys/stat.h>
#include <utime.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <ctime>
#include <functional>

namespace kv::test {

// Made before the first test runs: widgets, fonts and sockets all want the application object.
inline QApplication& TestApplication() {
  static int argc = 1;
  static char name[] = "kv_app_test";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Never destroyed: at exit Qt's thread storage is gone before a static's destructor runs.
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// Runs the event loop until done() holds or the time is up; returns done().
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(1);
  }
  return true;
}

// The file's bytes, or "<missing>" when it cannot be read.
inline QByteArray ReadFileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Sets the file's times to 2001-09-09, so that a later write shows in ModificationTime.
inline bool Backdate(const QString& path) {
  utimbuf times{1000000000, 1000000000};
  return ::utime(QFile::encodeName(path).constData(), &times) == 0;
}

// The file's modification time, 0 when it has none.
inline time_t ModificationTime(const QString& path) {
  struct stat info {};
  return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mtime : 0;
}

// Points the per-user data, configuration and runtime folders at a fresh temporary folder for
// the life of the object.
class TTempXDG {
 public:
  TTempXDG() {
    TestApplication();
    Data = m_root.path() + "/data";
    Config = m_root.path() + "/config";
    Runtime = m_root.path() + "/runtime";
    for (const QString& folder : {Data, Config, Runtime}) QDir().mkpath(folder);
    QFile::setPermissions(Runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_saved = {qgetenv("XDG_DATA_HOME"), qgetenv("XDG_CONFIG_HOME"), qgetenv("XDG_RUNTIME_DIR")};
    qputenv("XDG_DATA_HOME", Data.toUtf8());
    qputenv("XDG_CONFIG_HOME", Config.toUtf8());
    qputenv("XDG_RUNTIME_DIR", Runtime.toUtf8());
  }
  ~TTempXDG() {
    const char* names[] = {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"};
    for (int i = 0; i < 3; ++i) {
      if (m_saved[i].isEmpty()) {
        qunsetenv(names[i]);
      } else {
        qputenv(names[i], m_saved[i]);
      }
    }
  }
  QString Root() const { return m_root.path(); }

  QString Data;
  QString Config;
  QString Runtime;

 private:
  QTemporaryDir m_root;
  QList<QByteArray> m_saved;
};

}  // namespace kv::test
