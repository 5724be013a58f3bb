#include "app/one_instance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "app/configuration_folder.h"
#include "app/instance_message.h"
#include "platform/files.h"

namespace kv {

namespace {

constexpr int StartWaitMs = 5000;     // for a server that holds the lock but does not answer yet
constexpr int ConnectWaitMs = 250;
constexpr int WriteWaitMs = 5000;
constexpr int FrameHeaderSize = 4;    // the message length, big-endian
// A peer has this long to deliver its whole message; one that stalls would hold a descriptor.
constexpr int MessageWaitMs = 2000;
// Peers still sending at once; a newer one displaces the oldest, so a flood of stalled peers
// holds neither the descriptors nor later starts.
constexpr qsizetype MaxPendingConnections = 32;
// How often a server checks that it still listens: Qt may close a server whose accept fails
// (out of descriptors) without a word, and connections waiting to be accepted go with it.
constexpr int ListenCheckMs = 500;
// Descriptors kept free: peers are cut off before their descriptors leave fewer, so an accept
// never fails for want of one and the window can still open its files.
constexpr int64_t DescriptorReserve = 8;

// A folder that only this user can reach and may write in, as a socket folder must be: the
// folder itself, not one a link in its place leads to.
bool OpenChannelFolder(const QString& folder, TPrivateFolder& opened, TPrivateFolderOptions options = pfoCheck) {
  if (folder.isEmpty() || !QDir::isAbsolutePath(folder)) return false;
  return !OpenPrivateFolder(QFile::encodeName(folder).toStdString(), opened, options).Failed() &&
         (opened.Status.st_mode & (S_IWUSR | S_IXUSR)) == (S_IWUSR | S_IXUSR);
}

bool IsPrivateFolder(const QString& folder) {
  TPrivateFolder opened;
  return OpenChannelFolder(folder, opened);
}

// Descriptors this process may still open: its limit less those open now.
int64_t FreeDescriptors() {
  rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return DescriptorReserve;
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) return 0;  // not even one descriptor to spare
  int64_t open = -1;                // the folder's own
  while (const dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] != '.') ++open;
  }
  ::closedir(folder);
  return static_cast<int64_t>(limit.rlim_cur) - open;
}

bool FitsSocketPath(const QString& folder) {
  return QFile::encodeName(folder + QLatin1String(OneInstanceIdentifier)).size() <
         static_cast<qsizetype>(sizeof(sockaddr_un::sun_path));
}

}  // namespace

QString EncodeDelimitedText(const QStringList& items) {
  std::vector<std::string> bytes;
  bytes.reserve(static_cast<size_t>(items.size()));
  for (const QString& item : items) bytes.push_back(item.toStdString());
  return QString::fromStdString(EncodeDelimitedText(bytes));
}

QStringList DecodeDelimitedText(const QString& text) {
  QStringList items;
  for (const std::string& item : DecodeDelimitedText(text.toStdString())) items.append(QString::fromStdString(item));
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

QStringList ForwardedParams(const QStringList& params) {
  QStringList forwarded;
  for (const QString& param : params) {
    const QFileInfo info(param);
    forwarded.append(!param.isEmpty() && info.isRelative() && info.exists() ? info.absoluteFilePath() : param);
  }
  return forwarded;
}

QString OneInstanceFolder() {
  QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.endsWith(QLatin1Char('/'))) runtime += QLatin1Char('/');
  if (IsPrivateFolder(runtime) && FitsSocketPath(runtime)) return runtime;
  // Never a shared folder such as /tmp, and never the abstract socket namespace: both are
  // reachable by other users.
  const QString own = QString::fromStdString(ConfigurationFolder()) + QStringLiteral("Run/");
  QDir().mkpath(QString::fromStdString(ConfigurationFolder()));
  TPrivateFolder opened;
  (void)OpenChannelFolder(own, opened, pfoCreateAndNarrow);  // Start checks it again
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
  TPrivateFolder channelFolder;
  if (!OpenChannelFolder(folder, channelFolder) || !FitsSocketPath(folder)) {
    // Without a private folder there is no channel: no socket of ours where a link leads, no
    // word with whoever listens there. Every start then opens a window of its own.
    m_server = new QLocalServer(this);
    return oisServer;
  }
  // The lock is made in the folder just checked; should it be missing, the channel is still
  // tried, but without a lock to decide by.
  const QByteArray lockName = QFile::encodeName(Identifier + QStringLiteral(".lock"));
  const int lockFd =
      ::openat(channelFolder.Fd.Get(), lockName.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  // The server makes and removes its socket through the checked folder's descriptor too, so a
  // link put in the folder's place meanwhile leads nothing of ours elsewhere.
  m_folderFd = channelFolder.Fd.Release();
  m_serverPath = QStringLiteral("/proc/self/fd/%1/").arg(m_folderFd) + Identifier;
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
    client->connectToServer(m_serverPath);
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
  if (socketIsStale) QLocalServer::removeServer(m_serverPath);
  m_server = new QLocalServer(this);
  m_server->setSocketOptions(QLocalServer::UserAccessOption);
  m_server->setMaxPendingConnections(static_cast<int>(MaxPendingConnections));
  connect(m_server, &QLocalServer::newConnection, this, &TOneInstance::ServerNewConnection);
  // A server that cannot listen still opens its window; later starts then open their own, so
  // it must not keep the lock, or they would wait for it in vain and end without a window.
  if (!m_server->listen(m_serverPath)) {
    if (m_lockFd >= 0) {
      ::close(m_lockFd);
      m_lockFd = -1;
    }
    return;
  }
  if (m_lockFd < 0) return;  // without the lock a socket file may be someone else's
  m_listenCheck = new QTimer(this);
  m_listenCheck->setInterval(ListenCheckMs);
  connect(m_listenCheck, &QTimer::timeout, this, &TOneInstance::ServerCheckListening);
  m_listenCheck->start();
}

void TOneInstance::ServerCheckListening() {
  if (m_server == nullptr || m_server->isListening()) return;
  // Listening again without descriptors to accept with would close it again at once, and lose
  // the connections that had queued meanwhile.
  if (FreeDescriptors() < DescriptorReserve) return;
  // The lock is still ours, so nobody else serves: whatever lies at the path is stale. Until
  // descriptors are free again this fails and is tried at the next check.
  QLocalServer::removeServer(m_serverPath);
  (void)m_server->listen(m_serverPath);
}

void TOneInstance::Stop() {
  delete m_listenCheck;
  m_listenCheck = nullptr;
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
  if (m_folderFd >= 0) {
    ::close(m_folderFd);
    m_folderFd = -1;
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
    if (m_pending.size() >= MaxPendingConnections) DropOldestConnection();
    m_pending.insert(socket, TPendingMessage{QByteArray(), m_nextSerial++});
    while (m_pending.size() > 1 && FreeDescriptors() < DescriptorReserve) DropOldestConnection();
    auto* deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, this, [this, socket] { DropConnection(socket); });
    deadline->start(MessageWaitMs);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { ServerRead(socket); });
    connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
      ServerRead(socket);  // what arrived together with the close
      m_pending.remove(socket);
      socket->deleteLater();
    });
    ServerRead(socket);
  }
}

void TOneInstance::DropConnection(QLocalSocket* socket) {
  if (!m_pending.remove(socket)) return;  // its message is in, or it is gone
  socket->abort();
  socket->deleteLater();
}

void TOneInstance::DropOldestConnection() {
  auto oldest = m_pending.begin();
  for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
    if (it->Serial < oldest->Serial) oldest = it;
  }
  if (oldest != m_pending.end()) DropConnection(oldest.key());
}

void TOneInstance::ServerRead(QLocalSocket* socket) {
  const auto entry = m_pending.find(socket);
  if (entry == m_pending.end()) return;  // done with this connection
  QByteArray& bytes = entry->Bytes;
  bytes.append(socket->readAll());
  if (bytes.size() < FrameHeaderSize) return;
  const quint32 size = qFromBigEndian<quint32>(bytes.constData());
  if (size > MaxOneInstanceMessageSize) {
    m_pending.erase(entry);
    socket->abort();
    return;
  }
  if (bytes.size() < FrameHeaderSize + static_cast<qsizetype>(size)) return;
  const QByteArray message = bytes.mid(FrameHeaderSize, size);
  m_pending.erase(entry);
  socket->disconnectFromServer();
  ServerMessage(message);
}

void TOneInstance::ServerMessage(const QByteArray& message) {
  emit ParamsReceived(DecodeDelimitedText(QString::fromUtf8(message)));
}

}  // namespace kv
