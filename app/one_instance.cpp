#include "app/one_instance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QtEndian>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "app/program_start.h"

namespace kv {

namespace {

constexpr int StartWaitMs = 5000;     // for a server that holds the lock but does not answer yet
constexpr int ConnectWaitMs = 250;
constexpr int WriteWaitMs = 5000;
constexpr int FrameHeaderSize = 4;    // the message length, big-endian

bool NeedsQuotes(const QString& item) {
  for (const QChar c : item) {
    if (c.unicode() <= ' ' || c == QLatin1Char('"') || c == QLatin1Char(',')) return true;
  }
  return false;
}

// A folder that only this user can reach, as a socket folder must be.
bool IsPrivateFolder(const QString& folder) {
  if (folder.isEmpty() || !QDir::isAbsolutePath(folder)) return false;
  struct stat info {};
  const QByteArray path = QFile::encodeName(folder);
  return ::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & 077) == 0 && ::access(path.constData(), W_OK | X_OK) == 0;
}

bool FitsSocketPath(const QString& folder) {
  return QFile::encodeName(folder + QLatin1String(OneInstanceIdentifier)).size() <
         static_cast<qsizetype>(sizeof(sockaddr_un::sun_path));
}

}  // namespace

QString EncodeDelimitedText(const QStringList& items) {
  if (items.size() == 1 && items.front().isEmpty()) return QStringLiteral("\"\"");
  QString text;
  for (qsizetype i = 0; i < items.size(); ++i) {
    if (i > 0) text += QLatin1Char(',');
    const QString& item = items[i];
    if (!NeedsQuotes(item)) {
      text += item;
      continue;
    }
    text += QLatin1Char('"');
    for (const QChar c : item) {
      if (c == QLatin1Char('"')) text += QLatin1Char('"');
      text += c;
    }
    text += QLatin1Char('"');
  }
  return text;
}

QStringList DecodeDelimitedText(const QString& text) {
  QStringList items;
  const qsizetype size = text.size();
  auto isBlank = [&](qsizetype at) { return text[at].unicode() <= ' '; };
  qsizetype p = 0;
  while (p < size && isBlank(p)) ++p;
  while (p < size) {
    QString item;
    if (text[p] == QLatin1Char('"')) {
      ++p;
      while (p < size) {
        if (text[p] == QLatin1Char('"')) {
          if (p + 1 < size && text[p + 1] == QLatin1Char('"')) {
            item += QLatin1Char('"');
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        item += text[p++];
      }
    } else {
      const qsizetype start = p;
      while (p < size && !isBlank(p) && text[p] != QLatin1Char(',')) ++p;
      item = text.mid(start, p - start);
    }
    items.append(item);
    while (p < size && isBlank(p)) ++p;
    if (p < size && text[p] == QLatin1Char(',')) {
      if (p == size - 1) items.append(QString());  // a trailing comma ends with an empty item
      ++p;
      while (p < size && isBlank(p)) ++p;
    }
  }
  return items;
}

bool IsSignInURL(const QString& text, QString* token) {
  const qsizetype size = static_cast<qsizetype>(sizeof(SignInURLPrefix) - 1);
  if (text.size() < size) return false;
  auto lower = [](char16_t c) { return (c >= 'A' && c <= 'Z') ? static_cast<char16_t>(c - 'A' + 'a') : c; };
  for (qsizetype i = 0; i < size; ++i) {
    if (lower(text[i].unicode()) != lower(static_cast<unsigned char>(SignInURLPrefix[i]))) return false;
  }
  if (token != nullptr) *token = text.mid(size);
  return true;
}

QString OneInstanceFolder() {
  QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.endsWith(QLatin1Char('/'))) runtime += QLatin1Char('/');
  if (IsPrivateFolder(runtime) && FitsSocketPath(runtime)) return runtime;
  // Never a shared folder such as /tmp, and never the abstract socket namespace: both are
  // reachable by other users.
  const QString own = QString::fromStdString(ConfigurationFolder()) + QStringLiteral("Run/");
  const QByteArray path = QFile::encodeName(own);
  QDir().mkpath(QString::fromStdString(ConfigurationFolder()));
  ::mkdir(path.constData(), 0700);
  struct stat info {};
  if (::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
      (info.st_mode & 07777) != 0700) {
    ::chmod(path.constData(), 0700);
  }
  return own;
}

TOneInstance::TOneInstance(QObject* parent) : QObject(parent) {}

TOneInstance::~TOneInstance() { Stop(); }

bool TOneInstance::GetIsClient() const {
  return m_client != nullptr && m_client->state() == QLocalSocket::ConnectedState;
}

TOneInstanceStart TOneInstance::Start() {
  if (GetIsServer()) return oisServer;
  if (GetIsClient()) return oisClient;
  const QString folder = OneInstanceFolder();
  m_socketPath = folder + Identifier;
  const QByteArray lockPath = QFile::encodeName(m_socketPath + QStringLiteral(".lock"));
  // Without a usable folder there is no lock and no channel: every start then opens a window
  // rather than waiting for a server that can never listen.
  const int lockFd = IsPrivateFolder(folder) && FitsSocketPath(folder)
                         ? ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)
                         : -1;
  QElapsedTimer waited;
  waited.start();
  for (;;) {
    if (lockFd >= 0 && ::flock(lockFd, LOCK_EX | LOCK_NB) == 0) {
      // The server holds the lock for its whole life, so nobody serves: a socket file is stale.
      m_lockFd = lockFd;
      BecomeServer(true);
      return oisServer;
    }
    auto* client = new QLocalSocket(this);
    client->connectToServer(m_socketPath);
    if (client->waitForConnected(ConnectWaitMs)) {
      m_client = client;
      if (lockFd >= 0) ::close(lockFd);
      return oisClient;
    }
    delete client;
    if (lockFd < 0) {
      // No lock to decide by: serve without touching a socket that may still be someone's.
      BecomeServer(false);
      return oisServer;
    }
    if (waited.elapsed() > StartWaitMs) {
      ::close(lockFd);
      return oisNotResponding;
    }
    QThread::msleep(50);
  }
}

void TOneInstance::BecomeServer(bool socketIsStale) {
  if (socketIsStale) QLocalServer::removeServer(m_socketPath);
  m_server = new QLocalServer(this);
  m_server->setSocketOptions(QLocalServer::UserAccessOption);
  connect(m_server, &QLocalServer::newConnection, this, &TOneInstance::ServerNewConnection);
  // A server that cannot listen still opens its window; later starts then open their own, so
  // it must not keep the lock, or they would wait for it in vain and end without a window.
  if (!m_server->listen(m_socketPath) && m_lockFd >= 0) {
    ::close(m_lockFd);
    m_lockFd = -1;
  }
}

void TOneInstance::Stop() {
  if (m_server != nullptr) {
    m_server->close();
    delete m_server;
    m_server = nullptr;
  }
  delete m_client;
  m_client = nullptr;
  m_pending.clear();
  if (m_lockFd >= 0) {
    ::close(m_lockFd);
    m_lockFd = -1;
  }
}

bool TOneInstance::ClientPostParams(const QStringList& params) {
  if (!GetIsClient()) return false;
  const QByteArray message = EncodeDelimitedText(params).toUtf8();
  if (message.size() > MaxOneInstanceMessageSize) return false;
  QByteArray frame(FrameHeaderSize, '\0');
  qToBigEndian<quint32>(static_cast<quint32>(message.size()), frame.data());
  frame += message;
  if (m_client->write(frame) != frame.size()) return false;
  while (m_client->bytesToWrite() > 0) {
    if (!m_client->waitForBytesWritten(WriteWaitMs)) return false;
  }
  m_client->disconnectFromServer();
  if (m_client->state() != QLocalSocket::UnconnectedState) m_client->waitForDisconnected(WriteWaitMs);
  return true;
}

void TOneInstance::ServerNewConnection() {
  while (QLocalSocket* socket = m_server->nextPendingConnection()) {
    m_pending.insert(socket, QByteArray());
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { ServerRead(socket); });
    connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
      ServerRead(socket);  // what arrived together with the close
      m_pending.remove(socket);
      socket->deleteLater();
    });
    ServerRead(socket);
  }
}

void TOneInstance::ServerRead(QLocalSocket* socket) {
  const auto entry = m_pending.find(socket);
  if (entry == m_pending.end()) return;  // done with this connection
  entry->append(socket->readAll());
  if (entry->size() < FrameHeaderSize) return;
  const quint32 size = qFromBigEndian<quint32>(entry->constData());
  if (size > MaxOneInstanceMessageSize) {
    m_pending.erase(entry);
    socket->abort();
    return;
  }
  if (entry->size() < FrameHeaderSize + static_cast<qsizetype>(size)) return;
  const QByteArray message = entry->mid(FrameHeaderSize, size);
  m_pending.erase(entry);
  socket->disconnectFromServer();
  ServerMessage(message);
}

void TOneInstance::ServerMessage(const QByteArray& message) {
  emit ParamsReceived(DecodeDelimitedText(QString::fromUtf8(message)));
}

}  // namespace kv
