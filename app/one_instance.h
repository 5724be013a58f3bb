#pragma once
// One running instance per user: the first start owns a local channel, later starts hand it
// their command line and end.

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>

class QLocalServer;
class QLocalSocket;
class QTimer;

namespace kv {

inline constexpr char OneInstanceIdentifier[] = "KestovaViewerSingleInstance";
// The largest real message, a sign-in URL, is a few KB; anything far beyond is refused.
inline constexpr int64_t MaxOneInstanceMessageSize = 64 * 1024;
inline constexpr char SignInURLPrefix[] = "kestovaviewer://signin/?authResponse=";

// The parameter list as one text: items joined by ',', an item with a blank, a comma, a double
// quote or a control character written in double quotes with inner quotes doubled, and a list
// of one empty item written as "".
QString EncodeDelimitedText(const QStringList& items);
// The reverse; outside quotes a blank or control character also ends an item.
QStringList DecodeDelimitedText(const QString& text);
// True when text starts with the sign-in prefix (ASCII letter case ignored); token gets the rest.
bool IsSignInURL(const QString& text, QString* token);

// The parameters as the running instance must see them: one that names an existing file
// relative to this process's folder is made absolute, as the running instance has its own.
QStringList ForwardedParams(const QStringList& params);

// Where the channel lives: $XDG_RUNTIME_DIR when it is a private folder of ours, else the
// folder "Run/" (created 0700) in the configuration folder. Ends with '/'. A link in the place
// of either is not followed: without a private folder there is no channel.
QString OneInstanceFolder();

enum TOneInstanceStart : uint8_t { oisServer = 0, oisClient = 1, oisNotResponding = 2 };

// The single-instance channel: a Unix socket for this user only, with a lock file beside it
// that the server holds for its whole life, so of two starts at once only one wins and a socket
// left by a crashed server is known to be stale. A peer that does not deliver its message within
// a few seconds is cut off, peers still sending are capped, and a server that stops listening
// (out of descriptors) listens again. Main thread only; messages arrive on the main
// thread from the event loop through ParamsReceived.
class TOneInstance final : public QObject {
  Q_OBJECT

 public:
  explicit TOneInstance(QObject* parent = nullptr);
  ~TOneInstance() override;

  // Becomes the server when no server runs, else connects to it as a client; waits a few
  // seconds for a server that holds the lock but does not answer, then gives up.
  TOneInstanceStart Start();
  void Stop();
  bool GetIsClient() const;
  bool GetIsServer() const { return m_server != nullptr; }
  // Client only: sends params as one message and returns once it is written. False when no
  // server is connected, the message is over the size limit or could not be written.
  [[nodiscard]] bool ClientPostParams(const QStringList& params);
  // The socket's path; known after Start.
  const QString& SocketPath() const { return m_socketPath; }

  QString Identifier;

 signals:
  // The parameters a later start handed over. Without a connection they are dropped.
  void ParamsReceived(const QStringList& params);

 private:
  void BecomeServer(bool socketIsStale);
  void ServerNewConnection();
  void ServerRead(QLocalSocket* socket);
  void ServerMessage(const QByteArray& message);
  void ServerCheckListening();
  void DropConnection(QLocalSocket* socket);
  void DropOldestConnection();

  struct TPendingMessage {
    QByteArray Bytes;  // received so far
    quint64 Serial = 0;  // order of arrival
  };

  QLocalServer* m_server = nullptr;
  QTimer* m_listenCheck = nullptr;
  QLocalSocket* m_client = nullptr;
  int m_lockFd = -1;
  int m_folderFd = -1;     // the channel's folder, checked once and then worked in
  QString m_socketPath;
  QString m_serverPath;    // the socket reached through m_folderFd
  QHash<QLocalSocket*, TPendingMessage> m_pending;  // connections whose message is not in yet
  quint64 m_nextSerial = 0;
};

}  // namespace kv
